import { describe, expect, it, vi } from 'vitest';
import { tagCreationThrough, type TagCreationDialog } from './shell';
import type { Tag } from './types';

const made: Tag = {
	tagID: 'tag000000001',
	tagType: 'work',
	officialName: '新作',
	createdAt: '2027-01-01T00:00:00Z',
	aliases: null,
	children: null,
	parent: null
};

describe('tagCreationThrough', () => {
	it('asks the dialog for the name and answers with the tag it made, or nothing when it was closed', async () => {
		const named: string[] = [];
		const dialog = (answer: Tag | undefined): TagCreationDialog => ({
			createNamed: (name) => {
				named.push(name);
				return Promise.resolve(answer);
			}
		});
		expect(await tagCreationThrough(async (action) => void action(dialog(made)))('新作')).toBe(made);
		expect(await tagCreationThrough(async (action) => void action(dialog(undefined)))('閉じた')).toBeUndefined();
		expect(named).toEqual(['新作', '閉じた']);
	});

	it('answers nothing when the dialog cannot be loaded, so the asking dialog goes on', async () => {
		const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
		const create = tagCreationThrough(() => Promise.reject(new Error('offline')));
		expect(await create('新作')).toBeUndefined();
		expect(logged).toHaveBeenCalled();
		logged.mockRestore();
	});
});
