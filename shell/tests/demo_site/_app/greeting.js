export const greeting = 'héllo ✓';
