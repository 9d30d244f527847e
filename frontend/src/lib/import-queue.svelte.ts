import type { SendResult } from './api';
import type { RegistrationBody } from './illusts';
import type { RegisteredSimilar } from './similar';
import { errorReplyText, illustRegistrationErrors, parseErrorReply, unknownErrorMessage } from './errors';
import { Submission } from './submit.svelte';
import type { MinifiedTag } from './types';

/** Where one picture of an import stands. */
export type ImportState = 'waiting' | 'sending' | 'converting' | 'registered' | 'similar' | 'duplicate' | 'refused' | 'failed' | 'cancelled';

export const importStateLabels: Record<ImportState, string> = {
	waiting: '待機中',
	sending: '送信中',
	converting: '変換中',
	registered: '登録済み',
	similar: '登録済み（似た画像あり）',
	duplicate: '既に登録済み',
	refused: '拒否',
	failed: '失敗',
	cancelled: '取り消し'
};

export interface ImportDeps {
	/** Reads a file as a data URL; called only when the picture's turn has come. */
	read: (file: File) => Promise<string>;
	/** Sends one registration, telling `onUpload` the share of the body sent; rejects when no reply arrives. */
	send: (body: RegistrationBody, onUpload: (fraction: number) => void) => Promise<SendResult>;
	/** Brings the gallery up to date. */
	refresh: () => Promise<unknown> | void;
	/** The number of registrations the server encodes at once. */
	concurrency: () => Promise<number>;
	/** Milliseconds between two gallery refreshes while an import goes on. */
	refreshInterval?: number;
	/** The stored pictures a picture just registered resembles, if any; asked after each registration. */
	findSimilar?: (dataURL: string) => Promise<RegisteredSimilar | undefined>;
}

export const noReplyReason = 'サーバーから応答がありませんでした。';
export const unreadableReason = 'ファイルを読み込めませんでした。';

export class ImportItem {
	state: ImportState = $state('waiting');
	/** Share of the body sent, 0 to 100, while sending. */
	percent = $state(0);
	/** Why the picture was not registered. */
	reason = $state('');
	/** The stored pictures it turned out to resemble, once registered. */
	similar: RegisteredSimilar | undefined = $state();
	/** This picture's own source address and tags; undefined takes the batch's. */
	originalURL: string | undefined = $state();
	tags: MinifiedTag[] | undefined = $state();
	readonly submission = new Submission();

	constructor(readonly file: File) {}

	get name(): string {
		return this.file.webkitRelativePath || this.file.name;
	}
}

export interface ImportSummary {
	/** Every picture registered, those resembling stored ones included. */
	registered: number;
	/** Registered pictures that resemble stored ones. */
	similar: number;
	duplicate: number;
	refused: number;
	failed: number;
	cancelled: number;
}

/** The line a refused registration shows: the dialog's text for a known code, else the server's. */
export function refusalReason(body: string): string {
	const text = errorReplyText(body);
	const { errorCode } = parseErrorReply(text);
	return Object.hasOwn(illustRegistrationErrors, errorCode) ? illustRegistrationErrors[errorCode] : text || unknownErrorMessage;
}

/**
 * A list of pictures registered one request each, at most as many at once as the server encodes.
 * A picture's file is read only when its turn comes, so a large folder never sits in memory; each
 * picture is sent once, whatever happens to the others; a cancel stops what has not started. The
 * gallery is refreshed once when the list has run out, and at most every `refreshInterval` while
 * it runs.
 */
export class ImportQueue {
	items: ImportItem[] = $state([]);
	originalURL = $state('');
	tags: MinifiedTag[] = $state([]);
	/** The paths of the files left out because they are not pictures the archive takes. */
	skipped: string[] = $state([]);
	/** True from the start until the last picture sent has its answer. */
	running = $state(false);

	private inFlight = 0;
	private limit = 1;
	private lastRefresh = 0;
	private refreshTimer: ReturnType<typeof setTimeout> | undefined;
	private unrefreshed = 0;
	private readonly interval: number;

	constructor(private readonly deps: ImportDeps) {
		this.interval = deps.refreshInterval ?? 3000;
	}

	get summary(): ImportSummary {
		const counts: ImportSummary = { registered: 0, similar: 0, duplicate: 0, refused: 0, failed: 0, cancelled: 0 };
		for (const item of this.items) {
			if (item.state in counts) counts[item.state as keyof ImportSummary] += 1;
			if (item.state === 'similar') counts.registered += 1;
		}
		return counts;
	}

	/** True once something was started and every picture has ended one way or another. */
	get finished(): boolean {
		return !this.running && this.items.length > 0 && this.items.every((item) => item.state !== 'waiting');
	}

	add(files: File[], skipped: string[] = []): void {
		this.items.push(...files.map((file) => new ImportItem(file)));
		this.skipped.push(...skipped);
		if (this.running) this.pump();
	}

	/** Takes a waiting picture out of the list. */
	remove(item: ImportItem): void {
		if (item.state === 'waiting') this.items = this.items.filter((other) => other !== item);
	}

	/** Empties the list with its address and tags; only while nothing is under way. */
	clear(): void {
		if (this.running) return;
		this.items = [];
		this.skipped = [];
		this.originalURL = '';
		this.tags = [];
	}

	async start(): Promise<void> {
		if (this.running || !this.items.some((item) => item.state === 'waiting')) return;
		this.running = true;
		this.lastRefresh = Date.now();
		try {
			this.limit = Math.max(1, Math.floor(await this.deps.concurrency()));
		} catch (error) {
			console.error(error);
			this.limit = 1;
		}
		this.pump();
	}

	/** Stops what has not started; what is under way ends normally. */
	cancel(): void {
		for (const item of this.items) {
			if (item.state === 'waiting') item.state = 'cancelled';
		}
		if (this.inFlight === 0) this.end();
	}

	private pump(): void {
		while (this.inFlight < this.limit) {
			const next = this.items.find((item) => item.state === 'waiting');
			if (!next) break;
			this.inFlight += 1;
			next.state = 'sending';
			void this.register(next).finally(() => {
				this.inFlight -= 1;
				this.pump();
			});
		}
		if (this.inFlight === 0 && this.running) this.end();
	}

	private async register(item: ImportItem): Promise<void> {
		let base64: string;
		try {
			base64 = await this.deps.read(item.file);
		} catch (error) {
			console.error(error);
			item.state = 'failed';
			item.reason = unreadableReason;
			return;
		}
		const body: RegistrationBody = {
			base64,
			originalURL: item.originalURL ?? this.originalURL,
			tags: (item.tags ?? this.tags).map((tag) => tag.tagID)
		};
		let answered = false;
		const succeeded = await item.submission.run({
			send: () =>
				this.deps.send(body, (fraction) => {
					item.percent = Math.round(fraction * 100);
					if (fraction >= 1 && item.state === 'sending') item.state = 'converting';
				}),
			refused: (reply) => {
				answered = true;
				if (parseErrorReply(errorReplyText(reply)).errorCode === 'IllustAlreadyExists') {
					item.state = 'duplicate';
				} else {
					item.state = 'refused';
					item.reason = refusalReason(reply);
				}
			},
			done: () => {
				answered = true;
				item.state = 'registered';
			}
		});
		if (!answered) {
			item.state = 'failed';
			item.reason = noReplyReason;
		}
		if (!succeeded) return;
		this.registered();
		try {
			item.similar = await this.deps.findSimilar?.(base64);
			if (item.similar) item.state = 'similar';
		} catch (error) {
			console.error(error); // the picture is registered all the same
		}
	}

	private registered(): void {
		this.unrefreshed += 1;
		if (this.refreshTimer !== undefined) return;
		const wait = Math.max(0, this.lastRefresh + this.interval - Date.now());
		this.refreshTimer = setTimeout(() => {
			this.refreshTimer = undefined;
			this.refresh();
		}, wait);
	}

	private refresh(): void {
		if (this.unrefreshed === 0) return;
		this.unrefreshed = 0;
		this.lastRefresh = Date.now();
		Promise.resolve()
			.then(() => this.deps.refresh())
			.catch((error) => console.error(error));
	}

	private end(): void {
		this.running = false;
		clearTimeout(this.refreshTimer);
		this.refreshTimer = undefined;
		this.refresh();
	}
}
