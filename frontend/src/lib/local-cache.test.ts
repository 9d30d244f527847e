import { describe, expect, it } from 'vitest';
import { readCachedIllusts, readLastRegistrationTags, writeCachedIllusts } from './local-cache';
import type { Illust } from './types';

class MemoryStorage {
	items = new Map<string, string>();
	getItem(key: string) {
		return this.items.get(key) ?? null;
	}
	setItem(key: string, value: string) {
		this.items.set(key, value);
	}
}

const illust = (illustID: string): Illust => ({ illustID, originalURL: '', tags: null });

describe('local cache', () => {
	it('gives back the list it wrote, under the single member "illusts"', () => {
		const storage = new MemoryStorage();
		writeCachedIllusts(storage, [illust('a'), illust('b')]);
		expect(JSON.parse(storage.getItem('cache')!)).toEqual({ illusts: [illust('a'), illust('b')] });
		expect(readCachedIllusts(storage)).toEqual([illust('a'), illust('b')]);
	});

	it.each([
		['absent', undefined],
		['not JSON', '{"illusts": [1,'],
		['JSON null', 'null'],
		['a list', '[1,2]'],
		['without illusts', '{"books": []}'],
		['illusts not a list', '{"illusts": "x"}']
	])('an entry that is %s starts the list empty', (_, text) => {
		const storage = new MemoryStorage();
		if (text !== undefined) storage.setItem('cache', text);
		expect(readCachedIllusts(storage)).toEqual([]);
	});

	it.each([
		['absent', undefined, []],
		['not JSON', '[{"tagID":', []],
		['not a list', '{"tagID": "a"}', []],
		['a list with strangers', '[null, 1, {"tagID": 2}, {"tagID": "a", "tagType": "work", "officialName": "A"}]', [{ tagID: 'a', tagType: 'work', officialName: 'A' }]]
	])('the kept last tags, when %s, read as the tags in it', (_, text, expected) => {
		const storage = new MemoryStorage();
		if (text !== undefined) storage.setItem('lastRegistrationTags', text);
		expect(readLastRegistrationTags(storage)).toEqual(expected);
	});

	it('survives a storage that refuses to be written', () => {
		const full = {
			getItem: () => null,
			setItem: () => {
				throw new Error('QuotaExceededError');
			}
		};
		expect(() => writeCachedIllusts(full, [illust('a')])).not.toThrow();
		expect(readCachedIllusts(undefined)).toEqual([]);
	});
});
