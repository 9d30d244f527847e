// See https://svelte.dev/docs/kit/types#app.d.ts
declare global {
	namespace App {
		interface PageState {
			/** The illustration open in the viewer, pushed onto the history so Back closes it. */
			viewing?: string;
			/**
			 * True when opening the viewer added a history entry that Back may take away; a
			 * viewer opened by a link (`?view=`) has none, and Back would leave the page.
			 */
			pushed?: boolean;
		}
	}
}

export {};
