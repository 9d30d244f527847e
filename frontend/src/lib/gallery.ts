import { fetchBook, fetchTag } from './api';
import { countPages, parsePageQuery, type PageQuery } from './pagination';
import { isSearch, parseSearch } from './search';
import { fetchIllustPage, type IllustPage } from './gallery-pages';
import { gallerySpan, reloadIllusts } from './stores';
import type { Tag } from './types';

export interface GalleryData {
	/** The tag of `tagID`, when there is one and it exists. */
	tag: Promise<Tag | undefined>;
	/** The page's illustrations with their count; undefined when they could not be fetched. */
	page: Promise<IllustPage | undefined>;
	title: Promise<string>;
}

export function galleryTitle(
	query: PageQuery,
	tag: Tag | undefined,
	bookName: string | undefined,
	searching = false
): string {
	if (query.bookIDQuery) return bookName ?? '';
	// A tag that no longer exists is named by the identifier in the address.
	if (query.tagIDQuery) return `「${tag?.officialName ?? query.tagIDQuery}」の検索結果`;
	if (searching) return '検索結果';
	return 'イラスト一覧';
}

function logAndGive<T>(value: T) {
	return (error: unknown): T => {
		console.error(error);
		return value;
	};
}

/**
 * Starts every request a gallery address needs, side by side. Nothing here changes shared
 * state, so it can run ahead when a link is only pointed at; none of the promises fails.
 */
export function fetchGallery(params: URLSearchParams): GalleryData {
	const query = parsePageQuery(params);
	const tag = query.tagIDQuery ? fetchTag(query.tagIDQuery).catch(logAndGive(undefined)) : Promise.resolve(undefined);
	const page = fetchIllustPage(params, gallerySpan()).catch(logAndGive(undefined));
	const bookName = query.bookIDQuery
		? fetchBook(query.bookIDQuery).then((book) => book.name, logAndGive(undefined))
		: Promise.resolve(undefined);
	const searching = isSearch(parseSearch(params));
	const title = Promise.all([tag, bookName]).then(([t, name]) => galleryTitle(query, t, name, searching));
	return { tag, page, title };
}

/**
 * The page to move to when the page shown has been left without cards by a removal: the new
 * last page. Nothing while cards are left, on page 1, or when the page is not past the end.
 */
export function pageAfterRemoval(current: number, cardsLeft: number, total: number): number | undefined {
	if (cardsLeft > 0 || current <= 1) return undefined;
	const last = Math.max(1, countPages(total));
	return last < current ? last : undefined;
}

/**
 * Reloads the shown list after an action that may have taken cards off it. When that leaves
 * the page empty, `go` is handed the address of the last page that still has cards.
 */
export async function reloadAfterRemoval(address: URL, go: (address: URL) => unknown): Promise<void> {
	const shown = await reloadIllusts(address.searchParams);
	if (!shown) return;
	const current = parsePageQuery(address.searchParams).pageCountQuery;
	const target = pageAfterRemoval(current, shown.illusts.length, shown.total);
	if (target === undefined) return;
	const next = new URL(address);
	next.searchParams.set('page', String(target));
	await go(next);
}
