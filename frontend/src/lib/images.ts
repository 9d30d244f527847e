import { writable } from 'svelte/store';
import { fetchIllustImages, illustImageURL } from './api';

/** The server's facts about an illustration's image: the original's size, thumbnails made. */
export interface IllustImage {
	illustID: string;
	width: number;
	height: number;
	thumbs: number[];
}

export interface ImageSources {
	src: string;
	srcset?: string;
	width?: number;
	height?: number;
}

export function thumbnailURL(illustID: string, width: number): string {
	return `/media/thumbs/${encodeURIComponent(illustID)}_${width}.webp`;
}

/**
 * What an <img> of the illustration loads: its thumbnails and the original as the largest
 * candidate, so the browser takes the smallest that fills the shown size sharply. Without facts
 * (not fetched, or the fetch failed) only the original is known to exist.
 */
export function imageSources(illustID: string, image: IllustImage | undefined): ImageSources {
	const original = illustImageURL(illustID);
	if (!image) return { src: original };
	const thumbs = [...image.thumbs].sort((a, b) => a - b).filter((w) => w < image.width);
	if (thumbs.length === 0) return { src: original, width: image.width, height: image.height };
	const srcset = [...thumbs.map((w) => `${thumbnailURL(illustID, w)} ${w}w`), `${original} ${image.width}w`].join(', ');
	return { src: thumbnailURL(illustID, thumbs[0]), srcset, width: image.width, height: image.height };
}

/** Facts fetched so far, by illustration; `null` marks one asked for whose file is missing. */
export const illustImages = writable<Map<string, IllustImage | null>>(new Map());

const asked = new Set<string>();
/** The server answers at most this many identifiers per request. */
const batchSize = 100;

/**
 * Fetches the facts of the illustrations not asked for yet. A failed request leaves them
 * unknown-but-asked, and their cards then show the originals.
 */
export async function loadIllustImages(
	ids: string[],
	fetchImages: (ids: string[]) => Promise<IllustImage[]>
): Promise<void> {
	const wanted = [...new Set(ids)].filter((id) => !asked.has(id));
	if (wanted.length === 0) return;
	for (const id of wanted) asked.add(id);
	for (let at = 0; at < wanted.length; at += batchSize) {
		const batch = wanted.slice(at, at + batchSize);
		let found: IllustImage[] = [];
		try {
			found = await fetchImages(batch);
		} catch (error) {
			console.error(error);
		}
		illustImages.update((map) => {
			const next = new Map(map);
			for (const id of batch) next.set(id, null);
			for (const image of found) next.set(image.illustID, image);
			return next;
		});
	}
}

let pending = new Set<string>();

/**
 * Asks for an illustration's facts. Cards ask while they render; the identifiers asked within
 * one task travel in one request.
 */
export function wantIllustImage(illustID: string): void {
	if (asked.has(illustID)) return;
	if (pending.size === 0) {
		queueMicrotask(() => {
			const ids = [...pending];
			pending = new Set();
			void loadIllustImages(ids, fetchIllustImages);
		});
	}
	pending.add(illustID);
}

/** Forgets an illustration's facts, so they are asked again (after it was deleted, say). */
export function forgetIllustImage(illustID: string): void {
	asked.delete(illustID);
}
