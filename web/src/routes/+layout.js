// Rendered entirely in the web view: there is no server to render on. Nothing is prerendered;
// the build's fallback document boots the client router for "/".
export const ssr = false;
