import { tagTypes } from './tags';
import type { Tag } from './types';

/** The orders of the tag management table; 'created' is the tags list's own (newest first). */
export type TagOrder = 'created' | 'name' | 'type' | 'count';

export const tagOrderLabels: Record<TagOrder, string> = {
	created: '登録順',
	name: '名前',
	type: '種類',
	count: 'イラスト数'
};

/** Lower-cases ASCII letters only, as the server's tag search compares them. */
function foldASCII(text: string): string {
	return text.replace(/[A-Z]/g, (c) => c.toLowerCase());
}

const byName = (a: Tag, b: Tag) => a.officialName.localeCompare(b.officialName, 'ja');

/**
 * The rows of the tag table: the tags whose official name or an alias contains `filter` (ASCII
 * letters without case), in the chosen order; ties by name.
 */
export function tagTableRows(tags: Tag[], filter: string, order: TagOrder, counts: Map<string, number>): Tag[] {
	const wanted = foldASCII(filter.trim());
	const shown = wanted
		? tags.filter((tag) => [tag.officialName, ...(tag.aliases ?? [])].some((name) => foldASCII(name).includes(wanted)))
		: [...tags];
	switch (order) {
		case 'created':
			return shown;
		case 'name':
			return shown.sort(byName);
		case 'type':
			return shown.sort((a, b) => tagTypes.indexOf(a.tagType) - tagTypes.indexOf(b.tagType) || byName(a, b));
		case 'count':
			return shown.sort((a, b) => (counts.get(b.tagID) ?? 0) - (counts.get(a.tagID) ?? 0) || byName(a, b));
	}
}
