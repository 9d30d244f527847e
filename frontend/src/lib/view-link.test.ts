import { describe, expect, it } from 'vitest';
import { findIllustPage, pagesOutward } from './view-link';

describe('finding the page of a linked illustration', () => {
	it.each([
		[3, 5, [3, 4, 2, 5, 1]],
		[1, 3, [1, 2, 3]],
		[9, 3, [3, 2, 1]],
		[1, 0, []]
	])('from page %i of %i looks at %j', (start, last, pages) => {
		expect(pagesOutward(start, last)).toEqual(pages);
	});

	it('gives the page that holds it, asking only the first few pages out from the start', async () => {
		const asked: number[] = [];
		const fetchPage = async (page: number) => {
			asked.push(page);
			return page === 4 ? [{ illustID: 'x' }] : [{ illustID: `other-${page}` }];
		};
		expect(await findIllustPage('x', 3, 30, fetchPage)).toBe(4);
		expect(asked.sort()).toEqual([2, 3, 4, 5]);
	});

	it('gives nothing when no page holds it, after every page', async () => {
		const asked: number[] = [];
		expect(await findIllustPage('gone', 2, 6, async (page) => (asked.push(page), []))).toBeUndefined();
		expect(asked.sort()).toEqual([1, 2, 3, 4, 5, 6]);
	});
});
