import { describe, expect, it } from 'vitest';
import { formatCount, isSameValue, isWebAddress } from './values';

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

describe('isWebAddress', () => {
	it.each([
		['https://example.com/post/1', true],
		['http://example.com', true],
		['HTTPS://EXAMPLE.COM', true],
		['javascript:alert(1)', false],
		[' javascript:alert(1)', false],
		['data:text/html,<script>alert(1)</script>', false],
		['example.com/post', false],
		['', false]
	])('%j: %s', (address, linked) => {
		expect(isWebAddress(address)).toBe(linked);
	});
});

describe('formatCount', () => {
	it.each([
		[0, '0'],
		[999, '999'],
		[1234, '1,234'],
		[1234567, '1,234,567']
	])('%i reads %s', (value, text) => {
		expect(formatCount(value)).toBe(text);
	});
});
