// The reads of a gallery address: its illustrations, page by page, and their count.
import {
	fetchIllustCount,
	fetchIllustImages,
	fetchIllustsByBook,
	fetchIllustsByTag,
	fetchIllustQuery,
	fetchIllustQueryCount,
	fetchLatestIllusts
} from './api';
import { loadIllustImages } from './images';
import { parsePageQuery, spanStart } from './pagination';
import { isSearch, parseSearch } from './search';
import type { Illust } from './types';

/** One page of a gallery address with the number of illustrations under its filter. */
export interface IllustPage {
	illusts: Illust[];
	total: number;
	/** The pages of ten it holds. */
	span: number;
}

/**
 * Fetches the illustrations of a gallery address: the book's page when a book is named (it wins
 * over a tag), else the tag's, else the search's, else the latest.
 */
export function fetchIllustsFor(params: URLSearchParams): Promise<Illust[]> {
	const { tagIDQuery, bookIDQuery, pageCountQuery } = parsePageQuery(params);
	// A search inside a book is read by the search, which keeps the book.
	const search = parseSearch(params);
	if (isSearch(search)) return fetchIllustQuery(search, pageCountQuery);
	if (bookIDQuery) return fetchIllustsByBook(bookIDQuery, pageCountQuery);
	if (tagIDQuery) return fetchIllustsByTag(tagIDQuery, pageCountQuery);
	return fetchLatestIllusts(pageCountQuery);
}

/** How many illustrations the list of a gallery address has over all its pages. */
function fetchTotalFor(params: URLSearchParams): Promise<number> {
	const { tagIDQuery, bookIDQuery } = parsePageQuery(params);
	const search = parseSearch(params);
	if (isSearch(search)) return fetchIllustQueryCount(search);
	if (bookIDQuery) return fetchIllustCount({ bookID: bookIDQuery });
	// A tag that does not exist counts 0, like its empty list.
	if (tagIDQuery) return fetchIllustCount({ tagID: tagIDQuery });
	return fetchIllustCount({});
}

/**
 * The illustrations of `span` pages of ten from the one holding the address's page, side by
 * side, in their order.
 */
function fetchSpan(params: URLSearchParams, span: number): Promise<Illust[]> {
	if (span <= 1) return fetchIllustsFor(params);
	const first = spanStart(parsePageQuery(params).pageCountQuery, span);
	const pages = Array.from({ length: span }, (_, i) => {
		const one = new URLSearchParams(params);
		one.set('page', String(first + i));
		return fetchIllustsFor(one);
	});
	return Promise.all(pages).then((lists) => lists.flat());
}

/** Fetches a gallery address's page (`span` pages of ten) and its count side by side, each once. */
export async function fetchIllustPage(params: URLSearchParams, span: number): Promise<IllustPage> {
	const illusts = fetchSpan(params, span);
	// The cards need their image facts before their pictures: asked as soon as the list is in,
	// not when the cards are drawn.
	illusts.then((list) => loadIllustImages(list.map((illust) => illust.illustID), fetchIllustImages)).catch(() => {});
	const [list, total] = await Promise.all([illusts, fetchTotalFor(params)]);
	return { illusts: list, total, span };
}
