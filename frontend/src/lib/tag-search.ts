import { fetchTagCounts, fetchTagSearch } from './api';
import type { Tag } from './types';

/** How long typing must pause before a search is sent: a burst of keys sends one request. */
export const tagSearchDelayMilliseconds = 150;

/** Lower-cases ASCII letters only, as the server's search compares them. */
function foldASCII(text: string): string {
	return text.replace(/[A-Z]/g, (c) => c.toLowerCase());
}

/**
 * Orders found tags for a search text: official name or an alias equal to the text first, then
 * those starting with it, then the rest; within each, the tags with more illustrations first.
 * Otherwise the server's order is kept.
 */
export function rankTags(tags: Tag[], text: string, counts: Map<string, number>): Tag[] {
	const wanted = foldASCII(text);
	const rank = (tag: Tag) => {
		const names = [tag.officialName, ...(tag.aliases ?? [])].map(foldASCII);
		if (names.includes(wanted)) return 0;
		return names.some((name) => name.startsWith(wanted)) ? 1 : 2;
	};
	return tags
		.map((tag, index) => ({ tag, index, rank: rank(tag), count: counts.get(tag.tagID) ?? 0 }))
		.sort((a, b) => a.rank - b.rank || b.count - a.count || a.index - b.index)
		.map((entry) => entry.tag);
}

/**
 * The searches of one tag search field. `search` is called on every change of the text or of
 * the excluded tags; the request goes out once the changes pause, and only the reply to the
 * newest search is handed to `show`, however late an older one arrives, ranked by `rankTags`
 * with each tag's illustration count. An empty text shows the empty result at once, without a
 * request.
 */
export function createTagSearch(
	show: (result: Tag[] | undefined, counts: Map<string, number>, text: string) => void,
	delay = tagSearchDelayMilliseconds
) {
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
				show(undefined, new Map(), text);
				return;
			}
			const ticket = latest;
			timer = setTimeout(async () => {
				try {
					const tags = await fetchTagSearch(text, leaveOut);
					if (ticket !== latest || !tags) return;
					// The counts only order and annotate the result: without them it still shows.
					const counts = await fetchTagCounts(tags.map((t) => t.tagID)).catch((error) => {
						console.error(error);
						return new Map<string, number>();
					});
					if (ticket === latest) show(rankTags(tags, text, counts), counts, text);
				} catch (error) {
					console.error(error);
				}
			}, delay);
		},
		/** Drops the pending search and any reply still to come (the field is going away). */
		stop
	};
}

/**
 * The suggestion highlighted after a key in the search field: ↓ and ↑ move through the results
 * and wrap round (← and → stay the text cursor's); any other key leaves the highlight where it
 * is. Nothing is highlighted without results.
 */
export function highlightAfterKey(key: string, highlighted: number, count: number): number {
	if (count === 0) return -1;
	if (key === 'ArrowDown') return (highlighted + 1) % count;
	if (key === 'ArrowUp') return highlighted <= 0 ? count - 1 : highlighted - 1;
	return Math.min(highlighted, count - 1);
}
