import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';

/** @type {import('@sveltejs/kit').Config} */
const config = {
	preprocess: vitePreprocess(),
	kit: {
		// The server serves this tree as it is: "/" is the only prerendered shell, and the
		// other client routes ("/books", "/manage/tags") are answered with that same index.html.
		// `strict: false` lets those routes stay client-rendered without a fallback page.
		adapter: adapter({ pages: 'build', assets: 'build', fallback: undefined, strict: false }),
		// Absolute asset paths, so the shell also works when served at "/manage/tags".
		paths: { relative: false },
		// The first screen's small style sheets go into index.html instead of a request each.
		inlineStyleThreshold: 8192
	}
};

export default config;
