// What the client keeps in the browser's local storage between visits: the last illustration
// list (shown at once after a reload), the gallery's layout and the last registration's tags.
// Storage may be switched off, full or edited by hand: every read falls back to nothing kept,
// every write that fails only costs what it would have kept.
import type { Illust, MinifiedTag } from './types';

export type CacheStorage = Pick<Storage, 'getItem' | 'setItem'>;

export function browserStorage(): CacheStorage | undefined {
	try {
		return typeof localStorage === 'undefined' ? undefined : localStorage;
	} catch {
		// Storage can be switched off by the browser; the list then simply starts empty.
		return undefined;
	}
}

function write(storage: CacheStorage | undefined, key: string, text: string): void {
	try {
		storage?.setItem(key, text);
	} catch {
		// A full or disabled storage keeps nothing; the default comes back after a reload.
	}
}

const illustsKey = 'cache';

/** The last illustration list; an entry that is not the JSON object we write is ignored. */
export function readCachedIllusts(storage: CacheStorage | undefined): Illust[] {
	const text = storage?.getItem(illustsKey);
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
	write(storage, illustsKey, JSON.stringify({ illusts }));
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

export function writeGalleryView(storage: CacheStorage | undefined, view: GalleryView): void {
	write(storage, galleryViewKey, view);
}

const lastTagsKey = 'lastRegistrationTags';

/** The tags of the last registration; anything but a list of tags reads as none. */
export function readLastRegistrationTags(storage: CacheStorage | undefined): MinifiedTag[] {
	try {
		const list: unknown = JSON.parse(storage?.getItem(lastTagsKey) ?? '[]');
		return Array.isArray(list) ? list.filter((tag) => typeof tag?.tagID === 'string' && typeof tag?.officialName === 'string') : [];
	} catch {
		return [];
	}
}

export function writeLastRegistrationTags(storage: CacheStorage | undefined, list: MinifiedTag[]): void {
	write(storage, lastTagsKey, JSON.stringify(list.map(({ tagID, tagType, officialName }) => ({ tagID, tagType, officialName }))));
}
