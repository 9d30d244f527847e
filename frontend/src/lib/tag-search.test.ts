import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createTagSearch, highlightAfterKey, rankTags } from './tag-search';
import { json, queryOf, startFakeApi, type FakeApi } from './testing/fake-api';
import type { Tag } from './types';

let api: FakeApi;
// Replies to texts starting with "slow" wait until released; `answered` holds every text
// whose reply has been sent.
const held = new Map<string, () => void>();
const answered = new Set<string>();

const tag = (officialName: string): Tag => ({
	tagID: `id-${officialName}`,
	officialName,
	tagType: 'other',
	createdAt: '2026-12-16T10:00:00Z',
	aliases: null,
	children: null,
	parent: null
});

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

async function until(check: () => boolean, what: string) {
	for (const deadline = Date.now() + 10_000; !check(); await sleep(10)) {
		if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
	}
}

beforeEach(async () => {
	api = await startFakeApi();
	api.route('/api/tags/search/', async (req, res) => {
		const query = queryOf(req).get('query') ?? '';
		if (query.startsWith('slow')) await new Promise<void>((resolve) => held.set(query, resolve));
		res.on('finish', () => answered.add(query));
		json(res, 200, [tag(query)]);
	});
	api.route('/api/tags/counts/', (req, res) =>
		json(
			res,
			200,
			queryOf(req)
				.getAll('tagID')
				.map((tagID) => ({ tagID, illusts: tagID.length }))
		)
	);
});

const searchesSent = () => api.requests.filter((r) => r.url.startsWith('/api/tags/search/'));

afterEach(async () => {
	for (const release of held.values()) release();
	held.clear();
	answered.clear();
	await api.close();
});

function searchField() {
	const shown: (string[] | undefined)[] = [];
	const searches = createTagSearch((result) => shown.push(result?.map((t) => t.officialName)), 150);
	return { shown, searches };
}

describe('createTagSearch', () => {
	it('sends one request for a burst of keys, once typing pauses', async () => {
		const { shown, searches } = searchField();
		for (const text of ['n', 'ne', 'nek', 'neko']) {
			searches.search(text, [{ tagID: 'X' }]);
			await sleep(30);
		}
		// The same search again, with the excluded list rebuilt, sends nothing more.
		searches.search('neko', [{ tagID: 'X' }]);
		await until(() => shown.length > 0, 'the result');
		await sleep(300);
		expect(searchesSent().map((r) => [queryOf(r).get('query'), queryOf(r).getAll('exclude')])).toEqual([['neko', ['X']]]);
		expect(api.redirects).toEqual([]);
		expect(shown).toEqual([['neko']]);
	});

	it('never lets a late reply replace the reply to a newer search', async () => {
		const { shown, searches } = searchField();
		searches.search('slow-old', []);
		await until(() => held.has('slow-old'), 'the old request');
		searches.search('slow-new', []);
		await until(() => held.has('slow-new'), 'the new request');
		held.get('slow-new')!();
		await until(() => shown.length > 0, 'the new result');
		held.get('slow-old')!();
		await until(() => answered.has('slow-old'), 'the old reply');
		// A later search shows whether the old reply was put in between.
		searches.search('probe', []);
		await until(() => shown.length > 1, 'the probe result');
		expect(shown).toEqual([['slow-new'], ['probe']]);
	});

	it('shows the empty result at once for an empty text and drops the search still pending', async () => {
		const { shown, searches } = searchField();
		searches.search('slow-pending', []);
		await until(() => held.has('slow-pending'), 'the request');
		searches.search('', []);
		expect(shown).toEqual([undefined]);
		held.get('slow-pending')!();
		await until(() => answered.has('slow-pending'), 'the dropped reply');
		searches.search('probe', []);
		await until(() => shown.length > 1, 'the probe result');
		expect(shown).toEqual([undefined, ['probe']]);
		expect(searchesSent()).toHaveLength(2);
	});
});

describe('tag suggestions', () => {
	const named = (officialName: string, aliases: string[] | null = null): Tag => ({ ...tag(officialName), aliases });

	it('come exact match first, then prefix, then by illustration count', () => {
		const found = [named('猫耳少女'), named('黒猫', ['Neko']), named('猫'), named('子猫'), named('猫又')];
		const counts = new Map([
			['id-黒猫', 50],
			['id-子猫', 90],
			['id-猫又', 3],
			['id-猫耳少女', 7]
		]);
		expect(rankTags(found, '猫', counts).map((t) => t.officialName)).toEqual(['猫', '猫耳少女', '猫又', '子猫', '黒猫']);
		// An alias counts like the name, its ASCII letters without case.
		expect(rankTags(found, 'neko', counts)[0].officialName).toBe('黒猫');
	});

	it('are counted in one request for the whole result', async () => {
		const shown: [string, number | undefined][][] = [];
		const searches = createTagSearch(
			(result, counts) => result && shown.push(result.map((t) => [t.tagID, counts.get(t.tagID)])),
			10
		);
		searches.search('tora', []);
		await until(() => shown.length > 0, 'the result');
		expect(shown).toEqual([[['id-tora', 7]]]);
		const countRequests = api.requests.filter((r) => r.url.startsWith('/api/tags/counts/'));
		expect(countRequests.map((r) => queryOf(r).getAll('tagID'))).toEqual([['id-tora']]);
	});
});

describe('highlightAfterKey', () => {
	it.each([
		// [key, highlighted, count, next]
		['ArrowDown', 0, 3, 1],
		['ArrowDown', 2, 3, 0],
		['ArrowUp', 0, 3, 2],
		['ArrowUp', -1, 3, 2],
		['ArrowUp', 2, 3, 1],
		['ArrowLeft', 1, 3, 1],
		['a', 2, 2, 1],
		['ArrowDown', 0, 0, -1]
	])('%s from %i of %i gives %i', (key, highlighted, count, next) => {
		expect(highlightAfterKey(key, highlighted, count)).toBe(next);
	});
});
