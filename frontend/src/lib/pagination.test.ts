import { describe, expect, it } from 'vitest';
import { countPages, estimatedGridWidth, gridSpan, pageEntries, pageForKey, parsePageQuery, spanStart, type PageEntry } from './pagination';

describe('parsePageQuery', () => {
	const parse = (query: string) => parsePageQuery(new URLSearchParams(query));

	it('reads the tag, the book and the page', () => {
		expect(parse('tagID=abc&bookID=def&page=3')).toEqual({
			tagIDQuery: 'abc',
			bookIDQuery: 'def',
			pageCountQuery: 3
		});
	});

	it('gives nothing for absent or empty filters', () => {
		expect(parse('page=2')).toEqual({ tagIDQuery: undefined, bookIDQuery: undefined, pageCountQuery: 2 });
		expect(parse('tagID=&bookID=')).toMatchObject({ tagIDQuery: undefined, bookIDQuery: undefined });
	});

	it.each([
		['', 1],
		['page=', 1],
		['page=0', 1],
		['page=abc', 1],
		['page=2.5', 1],
		['page=-3', 1],
		['page=%2B4', 4],
		['page=12', 12],
		['page=99999999999999999999', 1]
	])('%j is page %d', (query, page) => {
		expect(parse(query).pageCountQuery).toBe(page);
	});

	it('decodes escaped identifiers', () => {
		expect(parse('tagID=a%2Bb%26c').tagIDQuery).toBe('a+b&c');
	});
});

describe('countPages', () => {
	it.each([
		[0, 0],
		[1, 1],
		[10, 1],
		[11, 2],
		[25, 3]
	])('%d illustrations make %d pages', (total, pages) => {
		expect(countPages(total)).toBe(pages);
	});
});

describe('pageEntries', () => {
	// Writes entries as "1 … 4 5 6 … 10" to keep the table readable.
	const show = (entries: PageEntry[]) =>
		entries.map((entry) => (entry.type === 'page' ? String(entry.value) : '…')).join(' ');

	it.each([
		[1, 1, '1'],
		[1, 3, '1 2 3'],
		[4, 6, '1 2 3 4 5 6'],
		[1, 7, '1 2 3 4 … 7'],
		[3, 10, '1 2 3 4 … 10'],
		[1, 10, '1 2 3 4 … 10'],
		[4, 10, '1 … 3 4 5 … 10'],
		[5, 10, '1 … 4 5 6 … 10'],
		[7, 10, '1 … 6 7 8 … 10'],
		[8, 10, '1 … 7 8 9 10'],
		[10, 10, '1 … 7 8 9 10'],
		[4, 7, '1 … 3 4 5 … 7'],
		[5, 7, '1 … 4 5 6 7'],
		[50, 100, '1 … 49 50 51 … 100']
	])('page %d of %d shows %s', (current, pages, expected) => {
		expect(show(pageEntries(current, pages))).toBe(expected);
	});

	it('shows nothing without pages', () => {
		expect(pageEntries(1, 0)).toEqual([]);
	});
});

describe('pageForKey', () => {
	it.each([
		['ArrowLeft', 3, 5, 2],
		['PageUp', 3, 5, 2],
		['ArrowRight', 3, 5, 4],
		['PageDown', 3, 5, 4],
		['ArrowLeft', 1, 5, undefined],
		['ArrowRight', 5, 5, undefined],
		['ArrowRight', 1, 0, undefined],
		['Enter', 3, 5, undefined]
	])('%s on page %i of %i gives %s', (key, current, pages, want) => {
		expect(pageForKey(key as string, current as number, pages as number)).toBe(want);
	});
});

describe('the grid page', () => {
	it.each([
		// [grid width, window height, narrow window, pages of ten]
		[1690, 1080, false, 6],
		[1136, 768, false, 3],
		[538, 1024, false, 1],
		// A tablet of 768 px whose menu has folded away: the grid has the whole width, and a
		// column more than beside a menu.
		[730, 1024, false, 2],
		[351, 844, true, 2],
		[7770, 8000, false, 10]
	])('a grid %i px wide in a window %i px tall (narrow: %s) holds %i pages of ten', (width, height, narrow, span) => {
		expect(gridSpan(width, height, narrow)).toBe(span);
	});

	it.each([
		[1920, 1690],
		[768, 538],
		[390, 351]
	])('before it is drawn, the grid of a window %i px wide is taken to be %i px wide', (window, width) => {
		expect(estimatedGridWidth(window)).toBeCloseTo(width);
	});

	it.each([
		[1, 4, 1],
		[4, 4, 1],
		[5, 4, 5],
		[7, 1, 7]
	])('page %i with %i pages at a time starts at page %i', (page, span, start) => {
		expect(spanStart(page, span)).toBe(start);
	});
});
