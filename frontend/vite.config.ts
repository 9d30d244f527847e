import { sveltekit } from '@sveltejs/kit/vite';
import { defineConfig } from 'vitest/config';

export default defineConfig({
	plugins: [sveltekit()],
	build: {
		rolldownOptions: {
			output: {
				codeSplitting: {
					// Everything the pages import statically goes into one file: the first screen
					// then loads 5 scripts instead of 19, which Chromium fetched six at a time. What
					// is imported on first use (dialogs, menus, the viewer) keeps files of its own.
					groups: [{ name: 'first', tags: ['$initial'] }]
				}
			}
		}
	},
	server: {
		// `npm run dev` talks to a running archive on its fixed port.
		proxy: {
			'/api': 'http://127.0.0.1:9090',
			'/media': 'http://127.0.0.1:9090'
		}
	},
	test: {
		include: ['src/**/*.test.ts'],
		environment: 'node'
	}
});
