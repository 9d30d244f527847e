import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { sendJSON } from './api';
import { Submission } from './submit.svelte';
import { json, startFakeApi, type FakeApi } from './testing/fake-api';

let api: FakeApi;

beforeEach(async () => {
	api = await startFakeApi();
	vi.spyOn(console, 'error').mockImplementation(() => {});
	api.route('/api/books/create', (req, res) =>
		JSON.parse(req.body).name === 'taken'
			? json(res, 400, 'BookNameCollision: Book name already used.')
			: json(res, 200, 'Book created successfully.')
	);
	api.route('/api/books/delete', (_, res) => {
		res.socket?.destroy();
	});
});

afterEach(async () => {
	vi.restoreAllMocks();
	await api.close();
});

/** Runs one write and records, in order, what the dialog was told to do. */
async function submit(url: string, name: string, refresh: () => Promise<unknown>) {
	const steps: string[] = [];
	const submission = new Submission();
	const succeeded = await submission.run({
		send: () => sendJSON('POST', url, { name }),
		refused: (body) => steps.push(`refused ${body}`),
		done: () => steps.push('done'),
		refresh: async () => {
			steps.push('refresh');
			await refresh();
		}
	});
	return { succeeded, steps, sending: submission.sending };
}

describe('Submission', () => {
	it('closes the dialog before refreshing, and a failing refresh does not undo the success', async () => {
		const result = await submit('/api/books/create', 'new', () => Promise.reject(new Error('list request failed')));
		expect(result).toEqual({ succeeded: true, steps: ['done', 'refresh'], sending: false });
	});

	it('hands a refused reply to the dialog and neither closes nor refreshes', async () => {
		const result = await submit('/api/books/create', 'taken', async () => {});
		expect(result).toEqual({
			succeeded: false,
			steps: ['refused "BookNameCollision: Book name already used."'],
			sending: false
		});
	});

	it('leaves the dialog as it was when no reply arrives', async () => {
		const result = await submit('/api/books/delete', 'x', async () => {});
		expect(result).toEqual({ succeeded: false, steps: [], sending: false });
	});

	it('ignores a second submit while the first is being sent', async () => {
		const submission = new Submission();
		const flow = {
			send: () => sendJSON('POST', '/api/books/create', { name: 'once' }),
			refused: () => {},
			done: () => {}
		};
		const first = submission.run(flow);
		expect(submission.sending).toBe(true);
		expect(await submission.run(flow)).toBe(false);
		expect(await first).toBe(true);
		expect(api.requests).toHaveLength(1);
	});
});
