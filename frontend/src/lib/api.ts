import { takeEarlyReply, type EarlyReply } from './early';
import type { IllustImage } from './images';
import { searchParams, type GallerySearch } from './search';
import type { Book, Illust, Tag } from './types';

/** A reply whose status was not a success, with its body as received. */
export class ApiError extends Error {
	constructor(
		readonly status: number,
		readonly body: string
	) {
		super(`HTTP ${status}: ${body}`);
		this.name = 'ApiError';
	}
}

export interface SendResult {
	ok: boolean;
	status: number;
	body: string;
}

/** Builds a same-origin address with every query value percent-encoded as a component. */
export function apiURL(path: string, params: [string, string][] = []): string {
	if (params.length === 0) return path;
	const query = params.map(([k, v]) => `${k}=${encodeURIComponent(v)}`).join('&');
	return `${path}?${query}`;
}

async function fetchText(url: string): Promise<EarlyReply> {
	const response = await fetch(url, { credentials: 'omit' });
	return { status: response.status, body: await response.text() };
}

/** The body of a GET; the gallery's first replies may already have been fetched by the page. */
async function getText(url: string): Promise<string> {
	const { status, body } = (await takeEarlyReply(url)) ?? (await fetchText(url));
	if (status < 200 || status > 299) throw new ApiError(status, body);
	return body;
}

async function getJSON<T>(url: string): Promise<T> {
	return JSON.parse(await getText(url)) as T;
}

/** The server writes an empty list as JSON null. */
async function getList<T>(url: string): Promise<T[]> {
	const value = await getJSON<T[] | null>(url);
	return Array.isArray(value) ? value : [];
}

/**
 * Sends a JSON body with POST, PATCH or DELETE. The body goes without extra headers, as the
 * server reads it whatever its declared type. Fails only when no reply arrives.
 */
export async function sendJSON(method: 'POST' | 'PATCH' | 'DELETE', url: string, body: unknown): Promise<SendResult> {
	const response = await fetch(url, { method, body: JSON.stringify(body), credentials: 'omit' });
	return { ok: response.ok, status: response.status, body: await response.text() };
}

/**
 * Sends a JSON body like `sendJSON`, telling `onUpload` the share of the body sent so far (0 to 1);
 * fetch cannot watch an upload. Fails only when no reply arrives.
 */
export function sendJSONWithProgress(
	method: 'POST' | 'PATCH' | 'DELETE',
	url: string,
	body: unknown,
	onUpload: (fraction: number) => void
): Promise<SendResult> {
	return sendWithProgress(method, url, JSON.stringify(body), onUpload);
}

/** Sends `body` as it is (a file goes from the disk, never read into the page) like `sendJSONWithProgress`. */
export function sendWithProgress(
	method: 'POST' | 'PATCH' | 'DELETE',
	url: string,
	body: XMLHttpRequestBodyInit,
	onUpload: (fraction: number) => void
): Promise<SendResult> {
	return new Promise((resolve, reject) => {
		const request = new XMLHttpRequest();
		request.open(method, url);
		request.upload.onprogress = (event) => {
			if (event.lengthComputable && event.total > 0) onUpload(event.loaded / event.total);
		};
		request.upload.onload = () => onUpload(1);
		request.onload = () =>
			resolve({ ok: request.status >= 200 && request.status < 300, status: request.status, body: request.responseText });
		request.onerror = () => reject(new Error(`no reply to ${method} ${url}`));
		request.onabort = request.onerror;
		request.send(body);
	});
}

/** What the server tells of itself: `cores` registrations are encoded at once. */
export interface ServerStatus {
	cores: number;
}

export function fetchServerStatus(): Promise<ServerStatus> {
	return getJSON<ServerStatus>('/api/status/');
}

export function fetchAllBooks(): Promise<Book[]> {
	return getList<Book>('/api/books/all/');
}

export function fetchBook(bookID: string): Promise<Book> {
	return getJSON<Book>(apiURL('/api/books/find/', [['bookID', bookID]]));
}

export function fetchAllTags(): Promise<Tag[]> {
	return getList<Tag>('/api/tags/all/');
}

/**
 * Searches tags by official name or alias, leaving out the given tags. One `exclude` is sent per
 * tag. An empty text asks nothing and gives undefined.
 */
export async function fetchTagSearch(text: string, excluded: { tagID: string }[] = []): Promise<Tag[] | undefined> {
	if (text === '') return undefined;
	const params: [string, string][] = [['query', text]];
	for (const tag of excluded) params.push(['exclude', tag.tagID]);
	return getList<Tag>(apiURL('/api/tags/search/', params));
}

export async function fetchTag(tagID: string): Promise<Tag | undefined> {
	if (tagID === '') return undefined;
	return getJSON<Tag>(apiURL('/api/tags/find/', [['tagID', tagID]]));
}

/**
 * How many illustrations each tag has (its own links), by identifier; all tags when none are
 * named. Tags that do not exist are left out.
 */
export async function fetchTagCounts(tagIDs?: string[]): Promise<Map<string, number>> {
	const params: [string, string][] = (tagIDs ?? []).map((id) => ['tagID', id]);
	if (tagIDs && tagIDs.length === 0) return new Map();
	const list = await getList<{ tagID: string; illusts: number }>(apiURL('/api/tags/counts/', params));
	return new Map(list.map((entry) => [entry.tagID, entry.illusts]));
}

/** The tag whose official name equals `name` exactly; the search itself also matches parts. */
export async function fetchTagByOfficialName(name: string): Promise<Tag | undefined> {
	const tags = await getList<Tag>(apiURL('/api/tags/search/', [['query', name]]));
	return tags.find((tag) => tag.officialName === name);
}

export function fetchLatestIllusts(page: number): Promise<Illust[]> {
	return getList<Illust>(apiURL('/api/illusts/latest/', [['page', String(page)]]));
}

export function fetchIllustsByBook(bookID: string, page: number): Promise<Illust[]> {
	return getList<Illust>(
		apiURL('/api/illusts/search/', [
			['bookID', bookID],
			['page', String(page)]
		])
	);
}

export function fetchIllustsByTag(tagID: string, page: number): Promise<Illust[]> {
	return getList<Illust>(
		apiURL('/api/illusts/search/', [
			['tagID', tagID],
			['page', String(page)]
		])
	);
}

/** The number of illustrations of a book, of a tag, or of the whole archive. */
export async function fetchIllustCount(filter: { bookID?: string; tagID?: string }): Promise<number> {
	const params: [string, string][] = [];
	if (filter.bookID) params.push(['bookID', filter.bookID]);
	else if (filter.tagID) params.push(['tagID', filter.tagID]);
	const count = Number.parseInt(await getText(apiURL('/api/illusts/count', params)), 10);
	return Number.isNaN(count) ? 0 : count;
}

/** One page of a search: every required tag, no excluded one, and so on (see GallerySearch). */
export function fetchIllustQuery(search: GallerySearch, page: number): Promise<Illust[]> {
	return getList<Illust>(apiURL('/api/illusts/query/', [...searchParams(search), ['page', String(page)]]));
}

export async function fetchIllustQueryCount(search: GallerySearch): Promise<number> {
	const count = Number.parseInt(await getText(apiURL('/api/illusts/query/count', searchParams(search))), 10);
	return Number.isNaN(count) ? 0 : count;
}

export function illustImageURL(illustID: string): string {
	return `/media/illusts/${encodeURIComponent(illustID)}.webp`;
}

/** Sizes and thumbnail widths of the given illustrations (at most 100 at a time). */
export function fetchIllustImages(ids: string[]): Promise<IllustImage[]> {
	return getList(apiURL('/api/illusts/images/', [['ids', ids.join(',')]]));
}
