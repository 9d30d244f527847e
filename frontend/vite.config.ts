import { sveltekit } from '@sveltejs/kit/vite';
import { defineConfig } from 'vitest/config';

export default defineConfig({
	plugins: [sveltekit()],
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
