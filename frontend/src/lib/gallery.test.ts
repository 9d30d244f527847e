import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fetchGallery, pageAfterRemoval, reloadAfterRemoval } from './gallery';
import { reloadIllusts } from './stores';
import { json, queryOf, startFakeApi, type FakeApi, type RecordedRequest } from './testing/fake-api';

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
	api.route('/api/illusts/count', (_, res) => {
		res.writeHead(200, { 'Content-Type': 'text/plain; charset=utf-8' });
		res.end('0');
	});
});

afterEach(async () => {
	vi.restoreAllMocks();
	await api.close();
});

async function settle(address: string) {
	const data = fetchGallery(new URLSearchParams(address));
	return { tag: await data.tag, page: await data.page, title: await data.title };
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
		expect(result.page).toEqual({ illusts: [], total: 0, span: 1 });
		const search = api.requests.find((r) => r.url.startsWith('/api/illusts/search/'));
		expect(search && queryOf(search).get('bookID')).toBe(bookID ?? null);
	});

	it('gives no list, rather than failing, when the listing fails', async () => {
		const result = await settle('page=1');
		expect(result).toEqual({ tag: undefined, page: undefined, title: 'イラスト一覧' });
	});
});

const counts = () => api.requests.filter((r) => r.url.startsWith('/api/illusts/count'));
const countQuery = (r: RecordedRequest) => [...queryOf(r)].map(([k, v]) => `${k}=${v}`).join('&');

describe('the count', () => {
	it.each([
		['tagID=T1&page=2', 'tagID=T1'],
		['tagID=gone&page=1', 'tagID=gone'],
		['bookID=B1&tagID=T1&page=1', 'bookID=B1'],
		['page=3', '']
	])('is asked for once per list of %j, with its filter %j', async (address, query) => {
		api.route('/api/illusts/latest/', (_, res) => json(res, 200, null));
		await settle(address);
		expect(counts().map(countQuery)).toEqual([query]);
		// An action reloads the list: one more count, with the same filter.
		await reloadIllusts(new URLSearchParams(address));
		expect(counts().map(countQuery)).toEqual([query, query]);
	});
});

describe('after a removal', () => {
	it.each([
		// page, cards left, total, page to go to
		[3, 0, 20, 2],
		[3, 0, 0, 1],
		[5, 0, 31, 4],
		[3, 1, 21, undefined],
		[1, 0, 0, undefined],
		// A page past the end that was not emptied by the removal is left as it is.
		[2, 0, 25, undefined]
	])('page %i with %i cards left of %i goes to page %s', (current, left, total, expected) => {
		expect(pageAfterRemoval(current, left, total)).toBe(expected);
	});

	it('moves from an emptied last page to the new last page', async () => {
		api.route('/api/illusts/search/', (req, res) =>
			json(res, 200, queryOf(req).get('page') === '3' ? null : [{ illustID: 'x', originalURL: '', tags: null }])
		);
		api.route('/api/illusts/count', (_, res) => void res.end('20'));
		const visited: string[] = [];
		const address = new URL('http://localhost/?tagID=T1&page=3');
		await reloadAfterRemoval(address, (next) => visited.push(`${next.pathname}${next.search}`));
		expect(visited).toEqual(['/?tagID=T1&page=2']);
		await reloadAfterRemoval(new URL('http://localhost/?tagID=T1&page=2'), (next) => visited.push(next.search));
		expect(visited).toHaveLength(1);
	});
});
