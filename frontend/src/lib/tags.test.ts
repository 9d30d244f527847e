import { describe, expect, it } from 'vitest';
import { addTagToSelection, removeTagFromSelection, splitAliases, tagAndDescendantIDs, tagColor, tagLabel } from './tags';
import type { MinifiedTag } from './types';

describe('splitAliases', () => {
	it.each([
		[' a, b ,c', ['a', 'b', 'c']],
		['', ['']],
		['a,,b', ['a', '', 'b']],
		['  ', ['']],
		['猫耳, ねこみみ', ['猫耳', 'ねこみみ']],
		['a, b', ['a', 'b']]
	])('%j is sent as %j', (text, aliases) => {
		expect(splitAliases(text)).toEqual(aliases);
	});

	it('gives back the aliases that the edit dialog joined', () => {
		const aliases = ['a', 'b'];
		expect(splitAliases(aliases.join(', '))).toEqual(aliases);
	});
});

describe('tag selection', () => {
	const tag = (tagID: string, officialName = tagID): MinifiedTag => ({ tagID, officialName, tagType: 'work' });

	it('keeps the first pick of a tag and drops a repeated one', () => {
		let selection: MinifiedTag[] = [];
		selection = addTagToSelection(selection, tag('a', 'first'));
		selection = addTagToSelection(selection, tag('b'));
		selection = addTagToSelection(selection, tag('a', 'second'));
		expect(selection).toEqual([tag('a', 'first'), tag('b')]);
	});

	it('removes by identifier and leaves the others in order', () => {
		const selection = [tag('a'), tag('b'), tag('c')];
		expect(removeTagFromSelection(selection, 'b')).toEqual([tag('a'), tag('c')]);
		expect(removeTagFromSelection(selection, 'x')).toEqual(selection);
	});
});

describe('tag types', () => {
	it('has the four colours and labels, and draws an unknown type like "other"', () => {
		expect(['work', 'character', 'author', 'other'].map(tagColor)).toEqual([
			'#006fee',
			'#17c964',
			'#f54180',
			'#7828c8'
		]);
		expect(['work', 'character', 'author', 'other'].map(tagLabel)).toEqual(['作品', 'キャラクター', '作者', 'その他']);
		expect(tagColor('Work')).toBe('#7828c8');
	});
});

describe('tagAndDescendantIDs', () => {
	// a ─ b ─ c, a ─ d, and e alone; x and y name each other as parent.
	const link = (tagID: string, parentID?: string) => ({ tagID, parent: parentID ? { tagID: parentID } : null });
	const all = [link('c', 'b'), link('b', 'a'), link('a'), link('d', 'a'), link('e'), link('x', 'y'), link('y', 'x')];

	it.each([
		['a', ['a', 'b', 'c', 'd']],
		['b', ['b', 'c']],
		['c', ['c']],
		['e', ['e']],
		['x', ['x', 'y']],
		['unlisted', ['unlisted']]
	])('%s and below: %j', (tagID, ids) => {
		expect(tagAndDescendantIDs(all, tagID).sort()).toEqual(ids);
	});
});
