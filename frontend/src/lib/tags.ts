import { sendJSON, type SendResult } from './api';
import type { MinifiedTag, TagType } from './types';

export const tagTypes: readonly TagType[] = ['work', 'character', 'author', 'other'];

export const tagTypeLabels: Record<TagType, string> = {
	work: '作品',
	character: 'キャラクター',
	author: '作者',
	other: 'その他'
};

export const tagTypeColors: Record<TagType, string> = {
	work: '#006fee',
	character: '#17c964',
	author: '#f54180',
	other: '#7828c8'
};

/** Colour of a tag type; an unknown type (a newer server) is drawn like "other". */
export function tagColor(type: string): string {
	return tagTypeColors[type as TagType] ?? tagTypeColors.other;
}

export function tagLabel(type: string): string {
	return tagTypeLabels[type as TagType] ?? type;
}

/**
 * Splits the comma-separated alias field. Every part is trimmed and kept, empty ones included,
 * so an empty field is one empty alias: the server skips empty texts itself.
 */
export function splitAliases(text: string): string[] {
	return text.split(',').map((part) => part.trim());
}

/** Adds a tag to a selection unless a tag with the same identifier is already there. */
export function addTagToSelection<T extends MinifiedTag>(selection: T[], tag: T): T[] {
	return selection.some((t) => t.tagID === tag.tagID) ? selection : [...selection, tag];
}

export function removeTagFromSelection<T extends MinifiedTag>(selection: T[], tagID: string): T[] {
	return selection.filter((t) => t.tagID !== tagID);
}

/**
 * A tag and every tag below it in the hierarchy, found through the parent links of `all`:
 * none of them can become the tag's parent. A loop in the links does not make it run forever.
 */
export function tagAndDescendantIDs(all: { tagID: string; parent: { tagID: string } | null }[], tagID: string): string[] {
	const children = new Map<string, string[]>();
	for (const tag of all) {
		if (!tag.parent) continue;
		children.set(tag.parent.tagID, [...(children.get(tag.parent.tagID) ?? []), tag.tagID]);
	}
	const found = new Set([tagID]);
	for (const id of found) {
		for (const child of children.get(id) ?? []) found.add(child);
	}
	return [...found];
}

/** A tag as the registration and the update send it; an empty parent identifier means none. */
export interface TagFields {
	officialName: string;
	aliases: string[];
	parentTagID: string;
}

export const registerTag = (tag: TagFields & { tagType: TagType }): Promise<SendResult> =>
	sendJSON('POST', '/api/tags/register', tag);

export const updateTag = (tag: TagFields & { tagID: string }): Promise<SendResult> => sendJSON('PATCH', '/api/tags/update', tag);

export const deleteTag = (tagID: string): Promise<SendResult> => sendJSON('DELETE', '/api/tags/delete', { tagID });
