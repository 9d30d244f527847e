import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { SendResult } from './api';
import { ImportQueue, noReplyReason, unreadableReason } from './import-queue.svelte';
import type { RegistrationBody } from './illusts';
import type { SimilarIllust } from './similar';
import type { MinifiedTag } from './types';

const reply = (status: number, message: string): SendResult => ({ ok: status === 200, status, body: JSON.stringify(message) });

const registered = reply(200, 'Illust registered successfully.');

function picture(name: string): File {
	return new File([name], name, { type: 'image/png' });
}

const tag = (tagID: string): MinifiedTag => ({ tagID, tagType: 'work', officialName: tagID });

const similarItem = (illustID: string): SimilarIllust => ({
	illust: { illustID, originalURL: '', tags: null },
	distance: 0,
	width: 1,
	height: 1,
	fileSize: 1,
	thumbs: [],
	books: null
});

/**
 * A server stand-in whose replies the test hands out one by one, recording the order in which
 * files were read and bodies sent, and how many were under way at most.
 */
function fakeServer(cores = 2) {
	const pending: { body: RegistrationBody; onUpload: (f: number) => void; answer: (r: SendResult | Error) => void }[] = [];
	const log: string[] = [];
	let underWay = 0;
	let mostUnderWay = 0;
	const refreshes: number[] = [];
	const queue = new ImportQueue({
		read: async (file) => {
			log.push(`read ${file.name}`);
			if (file.name.startsWith('unreadable')) throw new Error('gone');
			return `data:image/png;base64,${file.name}`;
		},
		send: (body, onUpload) => {
			log.push(`send ${body.base64.split(',')[1]}`);
			mostUnderWay = Math.max(mostUnderWay, ++underWay);
			return new Promise((resolve, reject) =>
				pending.push({
					body,
					onUpload,
					answer: (r) => {
						underWay -= 1;
						if (r instanceof Error) reject(r);
						else resolve(r);
					}
				})
			);
		},
		refresh: () => {
			refreshes.push(Date.now());
		},
		concurrency: async () => cores,
		refreshInterval: 3000,
		// Pictures named "like…" resemble stored ones; "lost…" cannot be compared.
		findSimilar: async (dataURL) => {
			if (dataURL.includes('lost')) throw new Error('no reply');
			return dataURL.includes('like') ? { registered: similarItem('new'), others: [similarItem('stored')] } : undefined;
		}
	});
	return {
		queue,
		log,
		refreshes,
		pending,
		mostUnderWay: () => mostUnderWay,
		/** Answers the oldest request still open, then lets the queue move on. */
		async answer(r: SendResult | Error) {
			const next = pending.shift();
			if (!next) throw new Error('no request is open');
			next.answer(r);
			await vi.advanceTimersByTimeAsync(0);
		}
	};
}

beforeEach(() => {
	vi.useFakeTimers();
	vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
	vi.useRealTimers();
	vi.restoreAllMocks();
});

describe('ImportQueue', () => {
	it('sends each picture once, at most as many at once as the server encodes, reading each file only at its turn', async () => {
		const server = fakeServer(2);
		server.queue.add(['a', 'b', 'c', 'd', 'e'].map(picture));
		await server.queue.start();
		await vi.advanceTimersByTimeAsync(0);
		expect(server.log).toEqual(['read a', 'read b', 'send a', 'send b']);
		expect(server.queue.items.map((i) => i.state)).toEqual(['sending', 'sending', 'waiting', 'waiting', 'waiting']);

		while (server.pending.length > 0) await server.answer(registered);
		expect(server.log.filter((l) => l.startsWith('send'))).toEqual(['send a', 'send b', 'send c', 'send d', 'send e']);
		expect(server.log.filter((l) => l.startsWith('read'))).toHaveLength(5);
		expect(server.mostUnderWay()).toBe(2);
		expect(server.queue.running).toBe(false);
		expect(server.queue.finished).toBe(true);
		expect(server.queue.summary).toMatchObject({ registered: 5, duplicate: 0, refused: 0, failed: 0 });
	});

	it("ends every picture in its own state with the server's reason and goes on past failures", async () => {
		const server = fakeServer(1);
		server.queue.add(['ok', 'dup', 'broken', 'huge', 'gone', 'unreadable', 'last'].map(picture));
		await server.queue.start();
		await vi.advanceTimersByTimeAsync(0);
		await server.answer(registered);
		await server.answer(reply(400, 'IllustAlreadyExists: Illust already exists.'));
		await server.answer(reply(500, 'ImageConvertFailed: Maybe the file is corrupted or it is not an image.'));
		await server.answer(reply(413, 'PayloadTooLarge: Request body is too large.'));
		await server.answer(new Error('connection reset'));
		// "unreadable" fails before anything is sent; "last" is next.
		await server.answer(registered);

		const rows = server.queue.items.map((i) => [i.name, i.state, i.reason]);
		expect(rows).toEqual([
			['ok', 'registered', ''],
			['dup', 'duplicate', ''],
			['broken', 'refused', '画像の処理に失敗しました。ファイルが破損している可能性があります。'],
			['huge', 'refused', 'PayloadTooLarge: Request body is too large.'],
			['gone', 'failed', noReplyReason],
			['unreadable', 'failed', unreadableReason],
			['last', 'registered', '']
		]);
		expect(server.queue.summary).toEqual({ registered: 2, similar: 0, duplicate: 1, refused: 2, failed: 2, cancelled: 0 });
		expect(server.log.filter((l) => l.startsWith('send'))).toHaveLength(6);
	});

	it('marks a registered picture that resembles stored ones and counts it among the registered', async () => {
		const server = fakeServer(1);
		server.queue.add(['plain', 'like-it', 'lost'].map(picture));
		await server.queue.start();
		await vi.advanceTimersByTimeAsync(0);
		while (server.pending.length > 0) await server.answer(registered);
		expect(server.queue.items.map((i) => i.state)).toEqual(['registered', 'similar', 'registered']);
		expect(server.queue.items[1].similar?.others.map((other) => other.illust.illustID)).toEqual(['stored']);
		expect(server.queue.summary).toMatchObject({ registered: 3, similar: 1 });
	});

	it('shows the upload share while sending and the conversion once the body is sent', async () => {
		const server = fakeServer(1);
		server.queue.add([picture('a')]);
		await server.queue.start();
		await vi.advanceTimersByTimeAsync(0);
		const [item] = server.queue.items;
		server.pending[0].onUpload(0.42);
		expect([item.state, item.percent]).toEqual(['sending', 42]);
		server.pending[0].onUpload(1);
		expect([item.state, item.percent]).toEqual(['converting', 100]);
		await server.answer(registered);
		expect(item.state).toBe('registered');
	});

	it('cancel stops what has not started; what is under way ends and nothing more is sent', async () => {
		const server = fakeServer(2);
		server.queue.add(['a', 'b', 'c', 'd'].map(picture));
		await server.queue.start();
		await vi.advanceTimersByTimeAsync(0);
		server.queue.cancel();
		expect(server.queue.running).toBe(true);
		await server.answer(registered);
		await server.answer(reply(400, 'IllustAlreadyExists: Illust already exists.'));
		expect(server.log.filter((l) => l.startsWith('send'))).toEqual(['send a', 'send b']);
		expect(server.queue.items.map((i) => i.state)).toEqual(['registered', 'duplicate', 'cancelled', 'cancelled']);
		expect(server.queue.running).toBe(false);
		expect(server.queue.summary).toMatchObject({ registered: 1, duplicate: 1, cancelled: 2 });
		expect(server.refreshes).toHaveLength(1);
	});

	it('sends the batch source and tags, or a picture’s own when it was given some', async () => {
		const server = fakeServer(2);
		server.queue.add(['a', 'b'].map(picture));
		server.queue.originalURL = 'https://example.com/batch';
		server.queue.tags = [tag('work'), tag('chara')];
		server.queue.items[1].originalURL = '';
		server.queue.items[1].tags = [tag('other')];
		await server.queue.start();
		await vi.advanceTimersByTimeAsync(0);
		expect(server.pending.map((p) => [p.body.originalURL, p.body.tags])).toEqual([
			['https://example.com/batch', ['work', 'chara']],
			['', ['other']]
		]);
	});

	it('takes in pictures added while it runs, after those already listed', async () => {
		const server = fakeServer(1);
		server.queue.add([picture('a')]);
		await server.queue.start();
		await vi.advanceTimersByTimeAsync(0);
		server.queue.add([picture('b')], ['x.txt', 'y.gif', 'z']);
		await server.answer(registered);
		await server.answer(registered);
		expect(server.log.filter((l) => l.startsWith('send'))).toEqual(['send a', 'send b']);
		expect(server.queue.skipped).toEqual(['x.txt', 'y.gif', 'z']);
		expect(server.queue.running).toBe(false);
	});

	it('refreshes the gallery once at the end of a short import and every few seconds during a long one', async () => {
		const short = fakeServer(2);
		short.queue.add(['a', 'b', 'c'].map(picture));
		await short.queue.start();
		await vi.advanceTimersByTimeAsync(0);
		while (short.pending.length > 0) await short.answer(registered);
		expect(short.refreshes).toHaveLength(1);

		const long = fakeServer(1);
		const started = Date.now();
		long.queue.add(Array.from({ length: 10 }, (_, i) => picture(`p${i}`)));
		await long.queue.start();
		await vi.advanceTimersByTimeAsync(0);
		for (let i = 0; i < 10; i++) {
			await vi.advanceTimersByTimeAsync(1000); // each picture takes a second
			await long.answer(registered);
		}
		// Every three seconds while registrations come in, and once more when the import ended.
		expect(long.refreshes.map((t) => t - started)).toEqual([3000, 6000, 9000, 10_000]);
	});

	it('an import with no picture registered does not refresh the gallery', async () => {
		const server = fakeServer(1);
		server.queue.add([picture('dup')]);
		await server.queue.start();
		await vi.advanceTimersByTimeAsync(0);
		await server.answer(reply(400, 'IllustAlreadyExists: Illust already exists.'));
		expect(server.refreshes).toHaveLength(0);
	});
});
