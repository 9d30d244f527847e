import { describe, expect, it } from 'vitest';
import { isSameValue } from './values';

describe('isSameValue', () => {
	it.each([
		[['a', 'b'], ['a', 'b'], true],
		[['a', 'b'], ['b', 'a'], false],
		[[], [], true],
		[[], null, false],
		['', '', true],
		[{ url: 'x', tags: ['a'] }, { url: 'x', tags: ['a'] }, true],
		[{ url: 'x', tags: ['a'] }, { url: 'y', tags: ['a'] }, false]
	])('%j and %j: %s', (a, b, same) => {
		expect(isSameValue(a, b)).toBe(same);
	});
});
