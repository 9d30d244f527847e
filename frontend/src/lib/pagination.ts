/** Illustrations per page; the server lists ten at a time. */
export const illustsPerPage = 10;

export interface PageQuery {
	tagIDQuery: string | undefined;
	bookIDQuery: string | undefined;
	pageCountQuery: number;
}

/**
 * Reads the gallery address: `tagID` and `bookID` (absent or empty gives undefined) and `page`.
 * A page that is absent, not a whole number, or below 1 gives 1, the page the server answers
 * for such values, so the pagination highlights the page actually shown.
 */
export function parsePageQuery(params: URLSearchParams): PageQuery {
	const pageText = params.get('page') ?? '';
	const page = /^[+-]?\d+$/.test(pageText) ? Number(pageText) : 0;
	return {
		tagIDQuery: params.get('tagID') || undefined,
		bookIDQuery: params.get('bookID') || undefined,
		pageCountQuery: Number.isSafeInteger(page) && page >= 1 ? page : 1
	};
}

export function countPages(total: number): number {
	return Math.max(0, Math.ceil(total / illustsPerPage));
}

export type PageEntry = { type: 'page'; value: number } | { type: 'ellipsis' };

/**
 * The page buttons to show: page 1, the last page and a window around the current page,
 * with an ellipsis wherever the numbers shown are not consecutive
 * (10 pages, page 5: 1 … 4 5 6 … 10).
 */
export function pageEntries(current: number, pages: number): PageEntry[] {
	if (pages <= 0) return [];
	let shown: number[];
	if (pages < 7) {
		shown = range(1, pages);
	} else if (current < 4) {
		shown = [1, ...range(2, 4), pages];
	} else if (current > pages - 3) {
		shown = [1, ...range(pages - 3, pages)];
	} else {
		shown = [1, current - 1, current, current + 1, pages];
	}
	const entries: PageEntry[] = [];
	let previous = 0;
	for (const value of shown) {
		if (value - previous > 1) entries.push({ type: 'ellipsis' });
		entries.push({ type: 'page', value });
		previous = value;
	}
	return entries;
}

function range(from: number, to: number): number[] {
	return Array.from({ length: to - from + 1 }, (_, i) => from + i);
}

/**
 * The page a key leads to on the gallery: ← and PageUp back, → and PageDown forward, never
 * past the first or the last page; undefined for any other key or at the ends.
 */
export function pageForKey(key: string, current: number, pages: number): number | undefined {
	const step = key === 'ArrowLeft' || key === 'PageUp' ? -1 : key === 'ArrowRight' || key === 'PageDown' ? 1 : 0;
	const next = current + step;
	return step !== 0 && next >= 1 && next <= pages ? next : undefined;
}

/**
 * The grid's smallest cell (smaller below 768 px, so a phone has two columns) and the gap between
 * cells, in CSS pixels, as its style sets them.
 */
export const gridCell = { smallest: 190, smallestNarrow: 140, gap: 14.4 };
/** The most pages of ten one grid page holds, however large the window. */
const largestSpan = 10;

/**
 * How many pages of ten the grid shows at once when it is `gridWidth` wide in a window
 * `windowHeight` tall: enough rows of cells to fill the window (one more for the heading and the
 * search bar above them). In a `narrow` window (a phone's, below 768 px) the cells are smaller.
 */
export function gridSpan(gridWidth: number, windowHeight: number, narrow = false): number {
	const smallest = narrow ? gridCell.smallestNarrow : gridCell.smallest;
	const columns = Math.max(1, Math.floor((gridWidth + gridCell.gap) / (smallest + gridCell.gap)));
	const cell = (gridWidth - gridCell.gap * (columns - 1)) / columns;
	const rows = Math.ceil(windowHeight / (cell + gridCell.gap)) + 1;
	return Math.min(largestSpan, Math.max(1, Math.ceil((columns * rows) / illustsPerPage)));
}

/**
 * The grid's width before it has been drawn, so the first page asked for is about right: the
 * width beside a navigation of about 230 px from 768 px up, 90 % of a narrower window. Once
 * drawn, the grid's measured width replaces it.
 */
export function estimatedGridWidth(windowWidth: number): number {
	return windowWidth >= 768 ? windowWidth - 230 : windowWidth * 0.9;
}

/** The first page of ten of the grid page that holds `page`, `span` pages of ten at a time. */
export function spanStart(page: number, span: number): number {
	return Math.floor((page - 1) / span) * span + 1;
}
