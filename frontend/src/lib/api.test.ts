import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import {
	ApiError,
	apiURL,
	fetchAllBooks,
	fetchAllTags,
	fetchIllustCount,
	fetchIllustsByBook,
	fetchTag,
	fetchTagByOfficialName,
	fetchTagSearch,
	sendJSON
} from './api';
import { json, queryOf, startFakeApi, type FakeApi } from './testing/fake-api';

let api: FakeApi;

beforeEach(async () => {
	api = await startFakeApi();
});

afterEach(async () => {
	await api.close();
});

describe('query encoding', () => {
	it.each(['&', '#', '+', '%', 'a&exclude=x', '100% 猫', 'a b', '?=/'])(
		'a search for %j reaches the server unchanged',
		async (text) => {
			api.route('/api/tags/search/', (_, res) => json(res, 200, null));
			await fetchTagSearch(text);
			expect(api.requests).toHaveLength(1);
			expect(api.requests[0].url.startsWith('/api/tags/search/?query=')).toBe(true);
			expect(queryOf(api.requests[0]).getAll('query')).toEqual([text]);
			expect(queryOf(api.requests[0]).has('exclude')).toBe(false);
		}
	);

	it('encodes identifiers the same way', () => {
		expect(apiURL('/p', [['tagID', 'a+b'], ['page', '2']])).toBe('/p?tagID=a%2Bb&page=2');
		expect(apiURL('/p')).toBe('/p');
	});
});

describe('paths', () => {
	// Each path as the server routes it: the one without its slash costs a redirect per request.
	it.each([
		['/api/books/all/', () => fetchAllBooks()],
		['/api/tags/all/', () => fetchAllTags()],
		['/api/tags/search/', () => fetchTagSearch('猫')],
		['/api/tags/search/', () => fetchTagByOfficialName('猫')]
	])('%s is asked for without a redirect', async (path, read) => {
		api.route(path, (_, res) => json(res, 200, null));
		await read();
		expect(api.redirects).toEqual([]);
		expect(api.requests.map((r) => r.url.split('?')[0])).toEqual([path]);
	});
});

describe('fetchTagSearch', () => {
	it('sends one exclude per excluded tag', async () => {
		api.route('/api/tags/search/', (_, res) => json(res, 200, null));
		await fetchTagSearch('x', [{ tagID: 'AAAA' }, { tagID: 'BBBB' }]);
		expect(queryOf(api.requests[0]).getAll('exclude')).toEqual(['AAAA', 'BBBB']);
	});

	it('asks nothing for an empty text', async () => {
		expect(await fetchTagSearch('', [{ tagID: 'AAAA' }])).toBeUndefined();
		expect(api.requests).toHaveLength(0);
	});

	it('reads null as an empty list', async () => {
		api.route('/api/tags/search/', (_, res) => json(res, 200, null));
		expect(await fetchTagSearch('x')).toEqual([]);
	});
});

describe('lookups', () => {
	const tag = (tagID: string, officialName: string) => ({
		tagID,
		officialName,
		tagType: 'work',
		createdAt: '2026-12-16T10:00:00Z',
		aliases: null,
		children: null,
		parent: null
	});

	it('finds the tag whose official name matches exactly among partial matches', async () => {
		api.route('/api/tags/search/', (_, res) => json(res, 200, [tag('1', 'ねこ耳'), tag('2', 'ねこ'), tag('3', 'ネコ')]));
		expect((await fetchTagByOfficialName('ねこ'))?.tagID).toBe('2');
		expect(await fetchTagByOfficialName('いぬ')).toBeUndefined();
	});

	it('fetchTag asks nothing for an empty identifier and fails on an error status', async () => {
		expect(await fetchTag('')).toBeUndefined();
		expect(api.requests).toHaveLength(0);
		api.route('/api/tags/find/', (_, res) => json(res, 404, 'NotFound: Tag not found.'));
		await expect(fetchTag('zzz')).rejects.toBeInstanceOf(ApiError);
		expect(queryOf(api.requests[0]).get('tagID')).toBe('zzz');
	});

	it('lists a book page with the book and the page number', async () => {
		api.route('/api/illusts/search/', (_, res) => json(res, 200, null));
		expect(await fetchIllustsByBook('B&1', 3)).toEqual([]);
		const query = queryOf(api.requests[0]);
		expect([query.get('bookID'), query.get('page'), query.has('tagID')]).toEqual(['B&1', '3', false]);
	});

	it('a list reply with an error status is an error, not a list', async () => {
		api.route('/api/books/all/', (_, res) => json(res, 500, 'InternalError: Failed to get books.'));
		await expect(fetchAllBooks()).rejects.toMatchObject({ status: 500 });
	});
});

describe('fetchIllustCount', () => {
	it.each([
		[{ bookID: 'b', tagID: 't' }, 'bookID=b'],
		[{ tagID: 't' }, 'tagID=t'],
		[{}, '']
	])('%j asks with %j', async (filter, query) => {
		api.route('/api/illusts/count', (_, res) => {
			res.writeHead(200, { 'Content-Type': 'text/plain; charset=utf-8' });
			res.end('25');
		});
		expect(await fetchIllustCount(filter)).toBe(25);
		expect(api.requests[0].url).toBe(query ? `/api/illusts/count?${query}` : '/api/illusts/count');
	});
});

describe('sendJSON', () => {
	it('sends the JSON body and hands back the status and the body as received', async () => {
		api.route('/api/books/update', (_, res) => json(res, 500, 'InternalError: Failed to get book.'));
		const reply = await sendJSON('PATCH', '/api/books/update', { bookID: 'x', name: null, addedIllusts: null });
		expect(reply).toEqual({ ok: false, status: 500, body: '"InternalError: Failed to get book."' });
		expect(api.requests[0].method).toBe('PATCH');
		expect(JSON.parse(api.requests[0].body)).toEqual({ bookID: 'x', name: null, addedIllusts: null });
	});

	it('fails when the connection closes without a reply', async () => {
		api.route('/api/books/create', (_, res) => {
			res.socket?.destroy();
		});
		await expect(sendJSON('POST', '/api/books/create', { name: 'a' })).rejects.toThrow();
	});
});
