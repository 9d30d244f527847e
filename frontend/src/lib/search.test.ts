import { describe, expect, it } from 'vitest';
import { isSearch, parseSearch, searchAddress, withTag } from './search';

describe('the search in the address', () => {
	it('reads back what it writes, page included', () => {
		const search = { tags: ['a b', '猫&'], notTags: ['x'], sub: true, untagged: true, source: '100%_', book: 'b1' };
		const address = searchAddress(search, 2);
		expect(address).toBe('/?bookID=b1&tag=a+b&tag=%E7%8C%AB%26&not=x&sub=1&untagged=1&source=100%25_&page=2');
		const params = new URL(address, 'http://localhost').searchParams;
		expect(parseSearch(params)).toEqual(search);
		expect(params.get('page')).toBe('2');
	});

	it.each([
		['page=1', false],
		['sub=1&page=1', false],
		['tag=&not=&page=1', false],
		['sub=yes&tag=a', true],
		['not=a', true],
		['untagged=1', true],
		['source=x', true]
	])('%j is a search: %j', (query, expected) => {
		expect(isSearch(parseSearch(new URLSearchParams(query)))).toBe(expected);
	});

	it('drops empty and repeated tags', () => {
		expect(parseSearch(new URLSearchParams('tag=a&tag=&tag=a&not=b&not=b'))).toMatchObject({ tags: ['a'], notTags: ['b'] });
	});
});

describe('withTag', () => {
	it.each([
		// [address shown, tag, exclude, tags, notTags]
		['page=3', 'c', false, ['c'], []],
		['page=3', 'c', true, [], ['c']],
		['tag=a&not=c&sub=1', 'c', false, ['a', 'c'], []],
		['tag=a&tag=c', 'c', true, ['a'], ['c']],
		['tagID=t&page=2', 'c', false, ['t', 'c'], []],
		['tagID=t&page=2', 't', true, [], ['t']],
		['bookID=b&tagID=t', 'c', true, [], ['c']],
		['bookID=b&tag=a', 'c', false, ['a', 'c'], []]
	])('from %j, %j (exclude %j)', (shown, tagID, exclude, tags, notTags) => {
		const search = withTag(new URLSearchParams(shown), tagID, exclude);
		expect(search.tags).toEqual(tags);
		expect(search.notTags).toEqual(notTags);
	});

	it('keeps the rest of the search', () => {
		const search = withTag(new URLSearchParams('tag=a&sub=1&untagged=1&source=pixiv'), 'c', false);
		expect(search).toEqual({ tags: ['a', 'c'], notTags: [], sub: true, untagged: true, source: 'pixiv', book: '' });
	});

	it('stays in the book shown', () => {
		expect(withTag(new URLSearchParams('bookID=b&page=2'), 'c', false).book).toBe('b');
	});
});
