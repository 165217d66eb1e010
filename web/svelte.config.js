import adapter from '@sveltejs/adapter-static';

/** @type {import('@sveltejs/kit').Config} */
const config = {
  kit: {
    // The shell serves the build from its embedded table; the fallback page lets the client
    // router render "/" even when the document is reached under another path.
    adapter: adapter({ pages: 'build', assets: 'build', fallback: 'index.html', strict: true })
  }
};

export default config;
