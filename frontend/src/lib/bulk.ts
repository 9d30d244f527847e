import { writable } from 'svelte/store';
import { sendJSON, type SendResult } from './api';
import { fetchBackups } from './backups';
import { parsePageQuery } from './pagination';
import { isSearch, parseSearch, searchParams } from './search';

/**
 * What is selected in the gallery: cards picked one by one (kept across the pages of the same
 * view), or every illustration the view's filter matches, which is sent as the filter itself so
 * that a search of a hundred thousand pictures never sends their identifiers.
 */
export interface Selection {
	/** The view's filter as the bulk actions take it (`galleryFilter`); another view starts empty. */
	view: string;
	ids: Set<string>;
	/** Every illustration of the view, `total` of them. */
	all: boolean;
	total: number;
	/** The card clicked last, where a Shift+click range starts. */
	anchor: string | undefined;
}

export function emptySelection(view = ''): Selection {
	return { view, ids: new Set(), all: false, total: 0, anchor: undefined };
}

/**
 * The filter of a gallery address in the form of the search read's query string, pages and the
 * viewer aside: a tag's gallery is the search for that tag, a book's the search inside it.
 */
export function galleryFilter(params: URLSearchParams): string {
	const search = parseSearch(params);
	if (isSearch(search)) return new URLSearchParams(searchParams(search)).toString();
	const { bookIDQuery, tagIDQuery } = parsePageQuery(params);
	if (bookIDQuery) return new URLSearchParams([['bookID', bookIDQuery]]).toString();
	if (tagIDQuery) return new URLSearchParams([['tag', tagIDQuery]]).toString();
	return '';
}

/** The selection for the view shown: kept when it is the same view (another page of it), else empty. */
export function forView(selection: Selection, view: string): Selection {
	return selection.view === view ? selection : emptySelection(view);
}

export function isSelected(selection: Selection, illustID: string): boolean {
	return selection.all || selection.ids.has(illustID);
}

export function selectedCount(selection: Selection): number {
	return selection.all ? selection.total : selection.ids.size;
}

/**
 * Flips one card. Out of "every result", the selection becomes the cards of the page shown with
 * that one flipped: the cards the person sees stay as they look.
 */
export function toggle(selection: Selection, pageIDs: string[], illustID: string): Selection {
	const ids = new Set(selection.all ? pageIDs : selection.ids);
	if (ids.has(illustID)) ids.delete(illustID);
	else ids.add(illustID);
	return { ...selection, ids, all: false, anchor: illustID };
}

/**
 * Adds the cards from the one clicked last to `illustID`, both included, in the page's order;
 * without a last click on this page, only `illustID`.
 */
export function selectRange(selection: Selection, pageIDs: string[], illustID: string): Selection {
	const end = pageIDs.indexOf(illustID);
	const start = selection.anchor === undefined ? -1 : pageIDs.indexOf(selection.anchor);
	if (end < 0) return selection;
	const [from, to] = start < 0 ? [end, end] : [Math.min(start, end), Math.max(start, end)];
	const ids = new Set(selection.all ? pageIDs : selection.ids);
	for (const id of pageIDs.slice(from, to + 1)) ids.add(id);
	return { ...selection, ids, all: false, anchor: illustID };
}

export function selectPage(selection: Selection, pageIDs: string[]): Selection {
	if (selection.all) return selection;
	return { ...selection, ids: new Set([...selection.ids, ...pageIDs]) };
}

/** Every illustration of the view, across its pages, none of them loaded. */
export function selectAllResults(selection: Selection, total: number): Selection {
	return { ...selection, ids: new Set(), all: true, total };
}

export function clearSelection(selection: Selection): Selection {
	return emptySelection(selection.view);
}

/** The gallery's selection, shared by the list, its cards, the bar and the viewer. */
export const selection = writable<Selection>(emptySelection());

export type BulkAction = 'addTags' | 'removeTags' | 'addToBook' | 'removeFromBook' | 'delete';

/** What the bulk endpoint is asked to act on: the filter for every result, else the identifiers. */
export function bulkScope(selection: Selection): { query: string } | { illustIDs: string[] } {
	return selection.all ? { query: selection.view } : { illustIDs: [...selection.ids] };
}

export interface BulkReply {
	changed: number;
	undoToken: string | null;
}

export function sendBulk(
	action: BulkAction,
	selection: Selection,
	target: { tags?: string[]; bookID?: string } = {}
): Promise<SendResult> {
	return sendJSON('POST', '/api/illusts/bulk', { action, ...bulkScope(selection), ...target });
}

export function sendUndo(undoToken: string): Promise<SendResult> {
	return sendJSON('POST', '/api/illusts/bulk/undo', { undoToken });
}

/** The reply of a bulk action or an undo; a body that is not one reads as nothing changed. */
export function parseBulkReply(body: string): BulkReply {
	try {
		const reply = JSON.parse(body) as Partial<BulkReply> | null;
		return {
			changed: typeof reply?.changed === 'number' ? reply.changed : 0,
			undoToken: typeof reply?.undoToken === 'string' ? reply.undoToken : null
		};
	} catch {
		return { changed: 0, undoToken: null };
	}
}

/** What the report after an action says. */
export function reportText(action: BulkAction, changed: number): string {
	const n = changed.toLocaleString('ja-JP');
	switch (action) {
		case 'addTags':
			return `${n} 件にタグを追加しました`;
		case 'removeTags':
			return `${n} 件からタグを外しました`;
		case 'addToBook':
			return `${n} 件をブックに追加しました`;
		case 'removeFromBook':
			return `${n} 件をブックから外しました`;
		case 'delete':
			return `${n} 件を削除しました`;
	}
}

export function undoneText(changed: number): string {
	return `${changed.toLocaleString('ja-JP')} 件を元に戻しました`;
}

/** How long the report offers "元に戻す" (the server keeps the record far longer). */
export const undoMilliseconds = 60_000;

/** From this many pictures on, a deletion asks for the count to be typed. */
export const typedCountAbove = 100;

/** The date of the newest backup, as the confirmation names it; undefined when there is none. */
export async function latestBackupDate(fetch = fetchBackups): Promise<Date | undefined> {
	const { backups } = await fetch();
	const times = (backups ?? []).map((b) => Date.parse(b.createdAt)).filter((t) => !Number.isNaN(t));
	return times.length > 0 ? new Date(Math.max(...times)) : undefined;
}

export function deleteConfirmationText(count: number, latestBackup: Date | undefined): string {
	const backup = latestBackup
		? `最新のバックアップは ${latestBackup.toLocaleString('ja-JP', { dateStyle: 'long', timeStyle: 'short' })} のものです。`
		: 'バックアップはまだありません。';
	return `選択した ${count.toLocaleString('ja-JP')} 件のイラストを削除します。削除は元に戻せません。${backup}`;
}
