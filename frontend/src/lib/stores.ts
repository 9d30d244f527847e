// The client's shared state: the lists the pages show and the gallery's layout, with the reloads
// that fill them. The reads are in gallery-pages.ts, what is kept between visits in local-cache.ts.
import { get, writable } from 'svelte/store';
import { fetchAllBooks, fetchAllTags } from './api';
import { fetchIllustPage, type IllustPage } from './gallery-pages';
import {
	browserStorage,
	readCachedIllusts,
	readGalleryView,
	readLastRegistrationTags,
	writeCachedIllusts,
	writeGalleryView,
	writeLastRegistrationTags,
	type GalleryView
} from './local-cache';
import { estimatedGridWidth, gridSpan } from './pagination';
import type { Book, Illust, MinifiedTag, Tag } from './types';

export const galleryView = writable<GalleryView>(readGalleryView(browserStorage()));
galleryView.subscribe((view) => writeGalleryView(browserStorage(), view));

export const books = writable<Book[]>([]);
export const tags = writable<Tag[]>([]);
export const illusts = writable<Illust[]>(readCachedIllusts(browserStorage()));
illusts.subscribe((list) => writeCachedIllusts(browserStorage(), list));

/**
 * The tags of the last registration sent, offered again by "前回のタグを使う". Kept in local
 * storage beside the list cache, so a series can be continued after a reload.
 */
export const lastRegistrationTags = writable<MinifiedTag[]>(readLastRegistrationTags(browserStorage()));
lastRegistrationTags.subscribe((list) => writeLastRegistrationTags(browserStorage(), list));

/** The number of illustrations under the filter of the list shown, for its pagination. */
export const illustTotal = writable(0);

/** How many pages of ten the list shown holds (see `gallerySpan`). */
export const illustSpan = writable(1);

let illustsRequest = 0;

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
	return showIllustsWhenReady(fetchIllustPage(params, gallerySpan()));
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

