// See https://svelte.dev/docs/kit/types#app.d.ts
declare global {
	namespace App {
		interface PageState {
			/** The illustration open in the viewer, pushed onto the history so Back closes it. */
			viewing?: string;
		}
	}
}

export {};
