import { get } from 'svelte/store';
import { fetchTag } from './api';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { fetchIllustPage } from './gallery-pages';
import { illusts, reloadIllusts, tagList, tags } from './stores';
import { json, queryOf, startFakeApi, type FakeApi } from './testing/fake-api';
import type { Illust, Tag } from './types';

const illust = (illustID: string): Illust => ({ illustID, originalURL: '', tags: null });

describe('reloadIllusts', () => {
	let api: FakeApi;

	beforeEach(async () => {
		api = await startFakeApi();
		api.route('/api/illusts/latest/', (req, res) => json(res, 200, [illust(`latest-${queryOf(req).get('page')}`)]));
		api.route('/api/illusts/search/', (req, res) => {
			const q = queryOf(req);
			json(res, 200, [illust(q.get('bookID') ? `book-${q.get('bookID')}` : `tag-${q.get('tagID')}`)]);
		});
		api.route('/api/illusts/count', (_, res) => void res.end('1'));
		api.route('/api/illusts/query/', (req, res) => json(res, 200, [illust(`query-${queryOf(req).get('page')}`)]));
		api.route('/api/illusts/query/count', (_, res) => void res.end('42'));
	});

	afterEach(async () => {
		await api.close();
	});

	it.each([
		['page=2', 'latest-2'],
		['', 'latest-1'],
		['tagID=T&page=3', 'tag-T'],
		['bookID=B&tagID=T&page=1', 'book-B']
	])('%j lists %s', async (address, first) => {
		await reloadIllusts(new URLSearchParams(address));
		expect(get(illusts)[0].illustID).toBe(first);
	});

	it('asks the search read for a search address, its count without the page', async () => {
		const shown = await reloadIllusts(new URLSearchParams('tag=a&tag=b&not=c&sub=1&source=%25&page=2'));
		expect(shown).toEqual({ illusts: [illust('query-2')], total: 42, span: 1 });
		const asked = api.requests.map((r) => r.url).filter((url) => url.startsWith('/api/illusts/'));
		expect(asked.sort()).toEqual([
			'/api/illusts/query/?tag=a&tag=b&not=c&sub=1&source=%25&page=2',
			'/api/illusts/query/count?tag=a&tag=b&not=c&sub=1&source=%25'
		]);
	});

	it('fetches the grid page that holds the address\'s page, its pages of ten in order', async () => {
		const shown = await fetchIllustPage(new URLSearchParams('page=5'), 3);
		expect(shown.illusts.map((i) => i.illustID)).toEqual(['latest-4', 'latest-5', 'latest-6']);
		expect(shown.span).toBe(3);
	});

	it('searches inside the book of the address', async () => {
		await reloadIllusts(new URLSearchParams('bookID=B&tag=a&page=1'));
		const asked = api.requests.map((r) => r.url).filter((url) => url.startsWith('/api/illusts/'));
		expect(asked.sort()).toEqual(['/api/illusts/query/?bookID=B&tag=a&page=1', '/api/illusts/query/count?bookID=B&tag=a']);
	});

	it('keeps the newest request when an older reply arrives last', async () => {
		let releaseSlow: () => void = () => {};
		api.route('/api/illusts/latest/', async (req, res) => {
			if (queryOf(req).get('page') === '1') await new Promise<void>((resolve) => (releaseSlow = resolve));
			json(res, 200, [illust(`latest-${queryOf(req).get('page')}`)]);
		});
		const slow = reloadIllusts(new URLSearchParams('page=1'));
		await new Promise((resolve) => setTimeout(resolve, 50));
		await reloadIllusts(new URLSearchParams('page=2'));
		releaseSlow();
		await slow;
		expect(get(illusts).map((i) => i.illustID)).toEqual(['latest-2']);
	});

	it('turns a null reply into an empty list', async () => {
		api.route('/api/illusts/latest/', (_, res) => json(res, 200, null));
		await reloadIllusts(new URLSearchParams('page=9'));
		expect(get(illusts)).toEqual([]);
	});
});

describe('tagList', () => {
	const tag = (tagID: string, officialName = tagID): Tag => ({
		tagID,
		officialName,
		tagType: 'other',
		createdAt: '2026-12-16T10:00:00Z',
		aliases: null,
		children: null,
		parent: null
	});

	beforeEach(() => tags.set([tag('a'), tag('b'), tag('c')]));

	const ids = () => get(tags).map((t) => `${t.tagID}:${t.officialName}`);

	it('create puts the new tag first, once, and ignores an empty result', async () => {
		await tagList.create(async () => tag('n'));
		expect(ids()).toEqual(['n:n', 'a:a', 'b:b', 'c:c']);
		await tagList.create(async () => tag('b', 'again'));
		expect(ids()).toEqual(['b:again', 'n:n', 'a:a', 'c:c']);
		await tagList.create(async () => undefined);
		expect(ids()).toHaveLength(4);
	});

	it('update replaces the entry in place', async () => {
		await tagList.update(async () => tag('b', 'renamed'));
		expect(ids()).toEqual(['a:a', 'b:renamed', 'c:c']);
		await tagList.update(async () => tag('zz'));
		expect(ids()).toEqual(['a:a', 'b:renamed', 'c:c']);
	});

	it('delete removes the entry', () => {
		tagList.delete('a');
		tagList.delete('missing');
		expect(ids()).toEqual(['b:b', 'c:c']);
	});
});

describe('tagList.refresh', () => {
	const tag = (tagID: string, children: string[] | null = null): Tag => ({
		tagID,
		officialName: tagID,
		tagType: 'work',
		createdAt: '2026-12-16T10:00:00Z',
		aliases: null,
		children,
		parent: null
	});

	it('fetches again only the listed tags it is given, each once', async () => {
		tags.set([tag('a'), tag('b'), tag('c')]);
		const asked: string[] = [];
		await tagList.refresh(['b', undefined, 'b', 'gone', 'c'], async (id) => {
			asked.push(id);
			return tag(id, ['child']);
		});
		expect(asked.sort()).toEqual(['b', 'c']);
		expect(get(tags).map((t) => t.children)).toEqual([null, ['child'], ['child']]);
	});
});

describe('tagList.deleted', () => {
	let api: FakeApi;

	afterEach(async () => {
		await api.close();
	});

	it('fetches again the parent and the children of a deleted tag', async () => {
		const tag = (tagID: string, parent: Tag | null, children: string[] | null): Tag => ({
			tagID,
			officialName: tagID,
			tagType: 'work',
			createdAt: '2026-12-16T10:00:00Z',
			aliases: null,
			children,
			parent
		});
		const top = tag('top', null, ['middle']);
		const middle = tag('middle', top, ['c1', 'c2']);
		tags.set([tag('c1', middle, null), tag('c2', middle, null), middle, top, tag('other', null, null)]);
		// The archive after the deletion: the children have no parent, the parent no child.
		api = await startFakeApi();
		api.route('/api/tags/find/', (req, res) => {
			const id = queryOf(req).get('tagID')!;
			json(res, 200, tag(id, null, null));
		});
		await tagList.deleted('middle', fetchTag);
		expect(get(tags).map((t) => [t.tagID, t.parent?.tagID ?? null, t.children])).toEqual([
			['c1', null, null],
			['c2', null, null],
			['top', null, null],
			['other', null, null]
		]);
		expect(api.requests.map((r) => queryOf(r).get('tagID')).sort()).toEqual(['c1', 'c2', 'top']);
	});
});
