import { fetchBook, fetchTag } from './api';
import { parsePageQuery, type PageQuery } from './pagination';
import { fetchIllustsFor } from './stores';
import type { Illust, Tag } from './types';

export interface GalleryData {
	/** The tag of `tagID`, when there is one and it exists. */
	tag: Promise<Tag | undefined>;
	/** The page's illustrations; undefined when they could not be fetched. */
	list: Promise<Illust[] | undefined>;
	title: Promise<string>;
}

export function galleryTitle(query: PageQuery, tag: Tag | undefined, bookName: string | undefined): string {
	if (query.bookIDQuery) return bookName ?? '';
	// A tag that no longer exists is named by the identifier in the address.
	if (query.tagIDQuery) return `「${tag?.officialName ?? query.tagIDQuery}」の検索結果`;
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
	const list = fetchIllustsFor(params).catch(logAndGive(undefined));
	const bookName = query.bookIDQuery
		? fetchBook(query.bookIDQuery).then((book) => book.name, logAndGive(undefined))
		: Promise.resolve(undefined);
	const title = Promise.all([tag, bookName]).then(([t, name]) => galleryTitle(query, t, name));
	return { tag, list, title };
}
