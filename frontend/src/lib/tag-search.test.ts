import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createTagSearch } from './tag-search';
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
});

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
		expect(api.requests.map((r) => [queryOf(r).get('query'), queryOf(r).getAll('exclude')])).toEqual([['neko', ['X']]]);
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
		expect(api.requests).toHaveLength(2);
	});
});
