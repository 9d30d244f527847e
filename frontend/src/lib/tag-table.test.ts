import { describe, expect, it } from 'vitest';
import { tagTableRows, type TagOrder } from './tag-table';
import type { Tag, TagType } from './types';

const tag = (officialName: string, tagType: TagType, aliases: string[] | null = null): Tag => ({
	tagID: `id-${officialName}`,
	officialName,
	tagType,
	createdAt: '2026-12-16T10:00:00Z',
	aliases,
	children: null,
	parent: null
});

// Newest first, as the tags list holds them.
const tags = [tag('b作品', 'work'), tag('dキャラ', 'character', ['Hero']), tag('c作者', 'author'), tag('a作品', 'work')];
const counts = new Map([
	['id-b作品', 5],
	['id-dキャラ', 9],
	['id-a作品', 5]
]);

describe('tagTableRows', () => {
	it.each([
		['created', ['b作品', 'dキャラ', 'c作者', 'a作品']],
		['name', ['a作品', 'b作品', 'c作者', 'dキャラ']],
		['type', ['a作品', 'b作品', 'dキャラ', 'c作者']],
		['count', ['dキャラ', 'a作品', 'b作品', 'c作者']]
	])('in %s order', (order, names) => {
		expect(tagTableRows(tags, '', order as TagOrder, counts).map((t) => t.officialName)).toEqual(names);
	});

	it('filters by name or alias, ASCII letters without case', () => {
		expect(tagTableRows(tags, '作品', 'created', counts).map((t) => t.officialName)).toEqual(['b作品', 'a作品']);
		expect(tagTableRows(tags, ' hero ', 'created', counts).map((t) => t.officialName)).toEqual(['dキャラ']);
		expect(tagTableRows(tags, 'ａ', 'created', counts)).toEqual([]);
		expect(tags.map((t) => t.officialName)).toEqual(['b作品', 'dキャラ', 'c作者', 'a作品']);
	});
});
