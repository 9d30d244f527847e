// Finding a picture that a link names (`?view=`) on the page of the list that holds it now.

/**
 * The pages to look through for an illustration last seen on page `start`: that page, then
 * outwards one page at a time on either side (new pictures push an old one to later pages,
 * removals pull it to earlier ones), until every page from 1 to `last` has been named.
 */
export function pagesOutward(start: number, last: number): number[] {
	const from = Math.min(Math.max(start, 1), Math.max(last, 1));
	const pages = [from];
	for (let step = 1; from - step >= 1 || from + step <= last; step++) {
		if (from + step <= last) pages.push(from + step);
		if (from - step >= 1) pages.push(from - step);
	}
	return last < 1 ? [] : pages;
}

/** How many pages are asked for at once while looking for an illustration. */
const pagesAtOnce = 4;

/**
 * The page of the list that holds `illustID` now, looked for outwards from `start`, a few pages
 * at a time; undefined when no page holds it (removed, or outside the list).
 */
export async function findIllustPage(
	illustID: string,
	start: number,
	last: number,
	fetchPage: (page: number) => Promise<{ illustID: string }[]>
): Promise<number | undefined> {
	const pages = pagesOutward(start, last);
	for (let i = 0; i < pages.length; i += pagesAtOnce) {
		const batch = pages.slice(i, i + pagesAtOnce);
		const lists = await Promise.all(batch.map(fetchPage));
		const found = lists.findIndex((list) => list.some((illust) => illust.illustID === illustID));
		if (found >= 0) return batch[found];
	}
	return undefined;
}
