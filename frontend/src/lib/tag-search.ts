import { fetchTagSearch } from './api';
import type { Tag } from './types';

/** How long typing must pause before a search is sent: a burst of keys sends one request. */
export const tagSearchDelayMilliseconds = 150;

/**
 * The searches of one tag search field. `search` is called on every change of the text or of
 * the excluded tags; the request goes out once the changes pause, and only the reply to the
 * newest search is handed to `show`, however late an older one arrives. An empty text shows
 * the empty result at once, without a request.
 */
export function createTagSearch(show: (result: Tag[] | undefined) => void, delay = tagSearchDelayMilliseconds) {
	let timer: ReturnType<typeof setTimeout> | undefined;
	let latest = 0;
	let lastKey: string | undefined;

	function stop() {
		clearTimeout(timer);
		latest++;
	}

	return {
		search(text: string, excluded: { tagID: string }[]): void {
			const leaveOut = excluded.map((tag) => ({ tagID: tag.tagID }));
			// The same search again (the excluded list rebuilt with the same tags) changes nothing.
			const key = JSON.stringify([text, leaveOut]);
			if (key === lastKey) return;
			lastKey = key;
			stop();
			if (text === '') {
				show(undefined);
				return;
			}
			const ticket = latest;
			timer = setTimeout(() => {
				fetchTagSearch(text, leaveOut).then(
					(tags) => {
						if (ticket === latest) show(tags);
					},
					(error) => console.error(error)
				);
			}, delay);
		},
		/** Drops the pending search and any reply still to come (the field is going away). */
		stop
	};
}
