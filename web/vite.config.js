import { sveltekit } from '@sveltejs/kit/vite';
import { defineConfig } from 'vite';

export default defineConfig({
  plugins: [sveltekit()],
  build: {
    // The page is shown from the executable, never over a network: keep every image a real file
    // so the asset table holds the logo under its own path.
    assetsInlineLimit: 0
  }
});
