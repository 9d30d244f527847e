import { get, writable } from 'svelte/store';
import {
	fetchAllBooks,
	fetchAllTags,
	fetchIllustCount,
	fetchIllustImages,
	fetchIllustsByBook,
	fetchIllustsByTag,
	fetchIllustQuery,
	fetchIllustQueryCount,
	fetchLatestIllusts
} from './api';
import { loadIllustImages } from './images';
import { estimatedGridWidth, gridSpan, parsePageQuery, spanStart } from './pagination';
import { isSearch, parseSearch } from './search';
import type { Book, Illust, MinifiedTag, Tag } from './types';

const cacheKey = 'cache';

type CacheStorage = Pick<Storage, 'getItem' | 'setItem'>;

function browserStorage(): CacheStorage | undefined {
	try {
		return typeof localStorage === 'undefined' ? undefined : localStorage;
	} catch {
		// Storage can be switched off by the browser; the list then simply starts empty.
		return undefined;
	}
}

/**
 * The last illustration list kept in local storage, shown at once after a reload. An entry that
 * is not the JSON object we write (edited by hand, cut short) is ignored.
 */
export function readCachedIllusts(storage: CacheStorage | undefined): Illust[] {
	const text = storage?.getItem(cacheKey);
	if (!text) return [];
	try {
		const cache: unknown = JSON.parse(text);
		const list = (cache as { illusts?: unknown } | null)?.illusts;
		return Array.isArray(list) ? (list as Illust[]) : [];
	} catch {
		return [];
	}
}

export function writeCachedIllusts(storage: CacheStorage | undefined, illusts: Illust[]): void {
	try {
		storage?.setItem(cacheKey, JSON.stringify({ illusts }));
	} catch {
		// A full or disabled storage only costs the instant display after the next reload.
	}
}

export type GalleryView = 'column' | 'grid';
const galleryViewKey = 'galleryView';

/** The gallery's layout as last chosen; the column is the default. */
export function readGalleryView(storage: CacheStorage | undefined): GalleryView {
	try {
		return storage?.getItem(galleryViewKey) === 'grid' ? 'grid' : 'column';
	} catch {
		return 'column';
	}
}

export const galleryView = writable<GalleryView>(readGalleryView(browserStorage()));
galleryView.subscribe((view) => {
	try {
		browserStorage()?.setItem(galleryViewKey, view);
	} catch {
		// Not remembered; the column view comes back after a reload.
	}
});

export const books = writable<Book[]>([]);
export const tags = writable<Tag[]>([]);
export const illusts = writable<Illust[]>(readCachedIllusts(browserStorage()));
illusts.subscribe((list) => writeCachedIllusts(browserStorage(), list));

const lastTagsKey = 'lastRegistrationTags';

/** The tags kept in local storage under `lastTagsKey`; anything but a list of tags reads as none. */
export function readLastRegistrationTags(storage: CacheStorage | undefined): MinifiedTag[] {
	try {
		const list: unknown = JSON.parse(storage?.getItem(lastTagsKey) ?? '[]');
		return Array.isArray(list) ? list.filter((tag) => typeof tag?.tagID === 'string' && typeof tag?.officialName === 'string') : [];
	} catch {
		return [];
	}
}

/**
 * The tags of the last registration sent, offered again by "前回のタグを使う". Kept in local
 * storage beside the list cache, so a series can be continued after a reload.
 */
export const lastRegistrationTags = writable<MinifiedTag[]>(readLastRegistrationTags(browserStorage()));
lastRegistrationTags.subscribe((list) => {
	try {
		browserStorage()?.setItem(lastTagsKey, JSON.stringify(list.map(({ tagID, tagType, officialName }) => ({ tagID, tagType, officialName }))));
	} catch {
		// Without storage the tags are kept until the page is reloaded.
	}
});

/** The number of illustrations under the filter of the list shown, for its pagination. */
export const illustTotal = writable(0);

/** How many pages of ten the list shown holds (see `gallerySpan`). */
export const illustSpan = writable(1);

/** One page of a gallery address with the number of illustrations under its filter. */
export interface IllustPage {
	illusts: Illust[];
	total: number;
	/** The pages of ten it holds. */
	span: number;
}

let illustsRequest = 0;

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

// The grid's width as last drawn; unknown until the grid has been shown.
let measuredGridWidth: number | undefined;

/** Records the grid's width as drawn (whatever the menu beside it takes); 0 forgets it. */
export function setGridWidth(width: number): void {
	measuredGridWidth = width > 0 ? width : undefined;
}

/**
 * How many pages of ten the gallery shows at once: one in the column, as many as fill the
 * window in the grid.
 */
export function gallerySpan(): number {
	if (get(galleryView) !== 'grid' || typeof window === 'undefined') return 1;
	const width = measuredGridWidth ?? estimatedGridWidth(window.innerWidth);
	return gridSpan(width, window.innerHeight, window.innerWidth < 768);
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
export async function fetchIllustPage(params: URLSearchParams, span = gallerySpan()): Promise<IllustPage> {
	const illusts = fetchSpan(params, span);
	// The cards need their image facts before their pictures: asked as soon as the list is in,
	// not when the cards are drawn.
	illusts.then((list) => loadIllustImages(list.map((illust) => illust.illustID), fetchIllustImages)).catch(() => {});
	const [list, total] = await Promise.all([illusts, fetchTotalFor(params)]);
	return { illusts: list, total, span };
}

/**
 * Puts a fetched page in place once it arrives, unless a page asked for later has been started
 * meanwhile: a slow earlier page never replaces the one asked for last. Gives the page shown.
 */
export async function showIllustsWhenReady(fetched: Promise<IllustPage | undefined>): Promise<IllustPage | undefined> {
	const request = ++illustsRequest;
	const result = await fetched;
	if (!result || request !== illustsRequest) return undefined;
	illusts.set(result.illusts);
	illustTotal.set(result.total);
	illustSpan.set(result.span);
	return result;
}

/** Fills the illustrations list and its count for a gallery address. */
export function reloadIllusts(params: URLSearchParams): Promise<IllustPage | undefined> {
	return showIllustsWhenReady(fetchIllustPage(params));
}

export async function reloadBooks(): Promise<void> {
	books.set(await fetchAllBooks());
}

export async function reloadTags(): Promise<void> {
	tags.set(await fetchAllTags());
}

/** Keeps the tags list current after a change without listing every tag again. */
export const tagList = {
	/** Puts the fetched tag first; nothing happens when the fetch yields no tag. */
	async create(fetchNewTag: () => Promise<Tag | undefined>): Promise<void> {
		const tag = await fetchNewTag();
		if (!tag) return;
		tags.update((list) => [tag, ...list.filter((t) => t.tagID !== tag.tagID)]);
	},
	/** Replaces the entry with the fetched tag's identifier. */
	async update(fetchTag: () => Promise<Tag | undefined>): Promise<void> {
		const tag = await fetchTag();
		if (!tag) return;
		tags.update((list) => list.map((t) => (t.tagID === tag.tagID ? tag : t)));
	},
	delete(tagID: string): void {
		tags.update((list) => list.filter((t) => t.tagID !== tagID));
	},
	/**
	 * Takes a deleted tag out of the list and fetches again the tags it was linked with: its
	 * parent lost a child, and its children lost their parent.
	 */
	async deleted(tagID: string, fetchTag: (tagID: string) => Promise<Tag | undefined>): Promise<void> {
		const list = get(tags);
		const parentID = list.find((t) => t.tagID === tagID)?.parent?.tagID;
		const childIDs = list.filter((t) => t.parent?.tagID === tagID).map((t) => t.tagID);
		tagList.delete(tagID);
		await tagList.refresh([parentID, ...childIDs], fetchTag);
	},
	/**
	 * Fetches again the listed tags among `tagIDs`: a change of one tag's parent also changes
	 * the children shown for its old and new parent.
	 */
	async refresh(tagIDs: (string | undefined)[], fetchTag: (tagID: string) => Promise<Tag | undefined>): Promise<void> {
		const listed = new Set(get(tags).map((t) => t.tagID));
		const wanted = [...new Set(tagIDs)].filter((id): id is string => !!id && listed.has(id));
		await Promise.all(wanted.map((id) => tagList.update(() => fetchTag(id))));
	}
};

