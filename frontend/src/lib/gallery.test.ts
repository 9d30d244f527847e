import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fetchGallery } from './gallery';
import { json, queryOf, startFakeApi, type FakeApi } from './testing/fake-api';

let api: FakeApi;

beforeEach(async () => {
	api = await startFakeApi();
	vi.spyOn(console, 'error').mockImplementation(() => {});
	api.route('/api/tags/find/', (req, res) =>
		queryOf(req).get('tagID') === 'T1'
			? json(res, 200, { tagID: 'T1', officialName: '猫', tagType: 'other', aliases: null, children: null, parent: null })
			: json(res, 404, 'NotFound: Tag not found.')
	);
	api.route('/api/books/find/', (req, res) =>
		queryOf(req).get('bookID') === 'B1'
			? json(res, 200, { bookID: 'B1', name: '画集', thumbnailID: null, illusts: null })
			: json(res, 404, 'NotFound: Book not found.')
	);
	api.route('/api/illusts/search/', (_, res) => json(res, 200, null));
	api.route('/api/illusts/latest/', (_, res) => json(res, 500, 'InternalError: Failed to get illusts.'));
});

afterEach(async () => {
	vi.restoreAllMocks();
	await api.close();
});

async function settle(address: string) {
	const data = fetchGallery(new URLSearchParams(address));
	return { tag: await data.tag, list: await data.list, title: await data.title };
}

describe('fetchGallery', () => {
	it.each([
		['bookID=B1&tagID=T1&page=1', '画集', 'B1'],
		['tagID=T1&page=2', '「猫」の検索結果', undefined],
		['tagID=gone&page=1', '「gone」の検索結果', undefined],
		['bookID=gone&page=1', '', 'gone']
	])('%j is titled %j', async (address, title, bookID) => {
		const result = await settle(address);
		expect(result.title).toBe(title);
		expect(result.list).toEqual([]);
		const search = api.requests.find((r) => r.url.startsWith('/api/illusts/search/'));
		expect(search && queryOf(search).get('bookID')).toBe(bookID ?? null);
	});

	it('gives no list, rather than failing, when the listing fails', async () => {
		const result = await settle('page=1');
		expect(result).toEqual({ tag: undefined, list: undefined, title: 'イラスト一覧' });
	});
});
