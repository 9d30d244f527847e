import { describe, expect, it } from 'vitest';
import { largestOf, pairsOf, splitRegistered, type SimilarIllust } from './similar';

const item = (illustID: string, distance: number, createdAt: string, width = 10, height = 10): SimilarIllust => ({
	illust: { illustID, createdAt, originalURL: '', tags: null },
	distance,
	width,
	height,
	fileSize: 0,
	thumbs: [],
	books: null
});

describe('similar pictures', () => {
	it('takes the newest picture at distance 0 as the one just registered, the rest as what it resembles', () => {
		const older = item('older', 0, '2026-12-01T10:00:00+09:00');
		const fresh = item('fresh', 0, '2026-12-02T10:00:00+09:00');
		const near = item('near', 4, '2026-12-03T10:00:00+09:00');
		expect(splitRegistered([older, fresh, near])).toEqual({ registered: fresh, others: [older, near] });
		// Nothing at distance 0: the registration could not be told apart, nothing is proposed.
		expect(splitRegistered([near]).registered).toBeUndefined();
	});

	it('lists every pair of a group once and merges into the one of most pixels', () => {
		expect(pairsOf(['a', 'b', 'c'])).toEqual([
			['a', 'b'],
			['a', 'c'],
			['b', 'c']
		]);
		const small = item('small', 0, '', 10, 10);
		const large = item('large', 3, '', 20, 10);
		const same = item('same', 3, '', 10, 20);
		expect(largestOf([small, large, same])).toBe(large);
	});
});
