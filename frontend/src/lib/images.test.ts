import { get } from 'svelte/store';
import { describe, expect, it, vi } from 'vitest';
import { illustImages, imageSources, loadIllustImages } from './images';

describe('imageSources', () => {
	it('offers the thumbnails made and the original as the largest candidate', () => {
		const sources = imageSources('a_b-C', { illustID: 'a_b-C', width: 2048, height: 1024, thumbs: [1280, 320, 640] });
		expect(sources).toEqual({
			src: '/media/thumbs/a_b-C_320.webp',
			srcset:
				'/media/thumbs/a_b-C_320.webp 320w, /media/thumbs/a_b-C_640.webp 640w, ' +
				'/media/thumbs/a_b-C_1280.webp 1280w, /media/illusts/a_b-C.webp 2048w',
			width: 2048,
			height: 1024
		});
	});

	it('falls back to the original when no thumbnail exists or nothing is known', () => {
		expect(imageSources('x', { illustID: 'x', width: 300, height: 200, thumbs: [] })).toEqual({
			src: '/media/illusts/x.webp',
			width: 300,
			height: 200
		});
		expect(imageSources('x', undefined)).toEqual({ src: '/media/illusts/x.webp' });
	});
});

describe('loadIllustImages', () => {
	it('asks once per identifier, in batches of 100, and marks the missing and the failed', async () => {
		const ids = Array.from({ length: 150 }, (_, i) => `id${i}`);
		const fetchImages = vi.fn(async (batch: string[]) => {
			if (batch.includes('id120')) throw new Error('offline');
			return batch.filter((id) => id !== 'id1').map((id) => ({ illustID: id, width: 800, height: 600, thumbs: [320] }));
		});
		vi.spyOn(console, 'error').mockImplementation(() => {});
		await loadIllustImages(ids, fetchImages);
		await loadIllustImages(['id0', 'id5'], fetchImages);
		expect(fetchImages.mock.calls.map(([batch]) => batch.length)).toEqual([100, 50]);
		const map = get(illustImages);
		expect(map.get('id0')?.width).toBe(800);
		expect(map.get('id1')).toBeNull();
		expect(map.get('id120')).toBeNull();
	});
});
