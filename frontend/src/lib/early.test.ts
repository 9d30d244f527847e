import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { startEarlyRequests, type EarlyReplies } from './early';
import { illustImages } from './images';
import { fetchIllustPage } from './gallery-pages';
import { json, queryOf, startFakeApi, type FakeApi } from './testing/fake-api';

const global = globalThis as { window?: { earlyReplies?: EarlyReplies } };

/** Waits until the fake server has seen `count` requests. */
async function requestsSeen(api: FakeApi, count: number) {
	for (let i = 0; i < 200 && api.requests.length < count; i++) await new Promise((r) => setTimeout(r, 5));
	return api.requests.map((request) => request.url);
}

describe('early gallery requests', () => {
	let api: FakeApi;
	let served = 0;

	beforeEach(async () => {
		api = await startFakeApi();
		// Each list names fresh illustrations, so their image facts are asked for every time.
		const list = () => [`e${++served}`, `f${served}`, `e${served}`].map((illustID) => ({ illustID, originalURL: '', tags: null }));
		api.route('/api/illusts/latest/', (_, res) => json(res, 200, list()));
		api.route('/api/illusts/search/', (_, res) => json(res, 200, list()));
		api.route('/api/illusts/count', (req, res) => void res.end(queryOf(req).has('tagID') ? '7' : '3'));
		api.route('/api/illusts/images/', (req, res) =>
			json(
				res,
				200,
				queryOf(req)
					.get('ids')!
					.split(',')
					.map((illustID) => ({ illustID, width: 1000, height: 500, thumbs: [320, 640] }))
			)
		);
	});

	afterEach(async () => {
		delete global.window;
		await api.close();
	});

	it.each([
		['/', ''],
		['/', '?page=3&view=x'],
		['/', '?page=abc'],
		['/', '?tagID=t%2F1&page=2'],
		['/', '?bookID=b%261&tagID=t&page=1'],
		['/', '?bookID=&tagID=t']
	])('for %s%s asks exactly what the application asks', async (pathname, search) => {
		startEarlyRequests({ pathname, search });
		const early = await requestsSeen(api, 3);
		api.requests.length = 0;
		await fetchIllustPage(new URLSearchParams(search), 1);
		const application = await requestsSeen(api, 3);
		// The image facts are of the illustrations each list reply named, once each, in order.
		expect(early).toContain(`/api/illusts/images/?ids=e${served - 1}%2Cf${served - 1}`);
		expect(application).toContain(`/api/illusts/images/?ids=e${served}%2Cf${served}`);
		const withoutIDs = (urls: string[]) => new Set(urls.map((url) => url.replace(/ids=.*/, 'ids=')));
		expect(early.length).toBe(3);
		expect(withoutIDs(application)).toEqual(withoutIDs(early));
	});

	it('hands its replies to the application, each once', async () => {
		global.window = { earlyReplies: startEarlyRequests({ pathname: '/', search: '?tagID=t' }) };
		await requestsSeen(api, 3);
		const page = await fetchIllustPage(new URLSearchParams('?tagID=t'), 1);
		const first = page.illusts[0].illustID;
		expect(page.total).toBe(7);
		for (let i = 0; i < 200 && !get(illustImages).has(first); i++) await new Promise((r) => setTimeout(r, 5));
		expect(get(illustImages).get(first)?.thumbs).toEqual([320, 640]);
		expect(api.requests.length).toBe(3);
		// A second visit of the same address asks the server again.
		const again = await fetchIllustPage(new URLSearchParams('?tagID=t'), 1);
		expect(again.illusts[0].illustID).not.toBe(first);
		expect(api.requests.length).toBeGreaterThanOrEqual(5);
	});

	it('starts nothing away from the gallery nor for a search', () => {
		expect(startEarlyRequests({ pathname: '/books', search: '?page=2' }).size).toBe(0);
		expect(startEarlyRequests({ pathname: '/', search: '?tag=a&not=b&page=2' }).size).toBe(0);
		expect(startEarlyRequests({ pathname: '/', search: '?source=pixiv' }).size).toBe(0);
	});
});
