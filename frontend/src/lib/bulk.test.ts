import { describe, expect, it } from 'vitest';
import {
	bulkScope,
	deleteConfirmationText,
	emptySelection,
	forView,
	galleryFilter,
	isSelected,
	latestBackupDate,
	parseBulkReply,
	reportText,
	selectAllResults,
	selectedCount,
	selectPage,
	selectRange,
	toggle,
	type Selection
} from './bulk';
import type { BackupList } from './backups';

const page1 = ['a', 'b', 'c', 'd', 'e'];
const page2 = ['f', 'g', 'h'];
const ids = (s: Selection) => [...s.ids].sort();

describe('the gallery selection', () => {
	it('toggles cards and remembers the last one clicked', () => {
		let s = toggle(emptySelection('tag=x'), page1, 'b');
		s = toggle(s, page1, 'd');
		expect(ids(s)).toEqual(['b', 'd']);
		s = toggle(s, page1, 'b');
		expect(ids(s)).toEqual(['d']);
		expect(s.anchor).toBe('b');
		expect(isSelected(s, 'd')).toBe(true);
		expect(isSelected(s, 'b')).toBe(false);
	});

	it('adds a Shift range from the last click, either way, keeping what was selected', () => {
		let s = toggle(emptySelection(), page1, 'e');
		s = toggle(s, page1, 'd');
		s = selectRange(s, page1, 'a'); // d back to a
		expect(ids(s)).toEqual(['a', 'b', 'c', 'd', 'e']);
		s = toggle(toggle(emptySelection(), page1, 'b'), page1, 'b'); // anchor b, nothing selected
		s = selectRange(s, page1, 'd');
		expect(ids(s)).toEqual(['b', 'c', 'd']);
		expect(s.anchor).toBe('d');
	});

	it('takes a Shift click without a last click on this page as the one card', () => {
		let s = toggle(emptySelection(), page1, 'b');
		s = selectRange(s, page2, 'g');
		expect(ids(s)).toEqual(['b', 'g']);
		expect(selectRange(emptySelection(), page1, 'zz')).toEqual(emptySelection());
	});

	it('keeps the cards of other pages of the same view, and starts again in another view', () => {
		let s = selectPage(emptySelection('tag=x'), page1);
		s = forView(s, 'tag=x');
		s = selectPage(s, page2);
		expect(selectedCount(s)).toBe(8);
		expect(bulkScope(s)).toEqual({ illustIDs: [...page1, ...page2] });
		expect(selectedCount(forView(s, 'tag=y'))).toBe(0);
		expect(forView(s, 'tag=y').view).toBe('tag=y');
	});

	it('selects every result as the filter, not as identifiers', () => {
		let s = selectAllResults(toggle(emptySelection('tag=x&not=y'), page1, 'a'), 312);
		expect(selectedCount(s)).toBe(312);
		expect(isSelected(s, 'anything')).toBe(true);
		expect(bulkScope(s)).toEqual({ query: 'tag=x&not=y' });
		// The same view on another page keeps it; selecting the page changes nothing.
		expect(forView(s, 'tag=x&not=y')).toBe(s);
		expect(selectPage(s, page2)).toBe(s);
		// Unticking one card leaves the cards shown, that one excepted.
		s = toggle(s, page1, 'c');
		expect(s.all).toBe(false);
		expect(ids(s)).toEqual(['a', 'b', 'd', 'e']);
	});
});

describe('the filter of a gallery address', () => {
	it.each([
		['page=3', ''],
		['tagID=t1&page=2&view=i1', 'tag=t1'],
		['bookID=b1&page=1', 'bookID=b1'],
		['bookID=b1&tag=t1&not=t2&sub=1&page=4', 'bookID=b1&tag=t1&not=t2&sub=1'],
		['untagged=1', 'untagged=1'],
		['source=100%25_&page=1', 'source=100%25_'],
		// A search wins over the tag's gallery, as the listing reads it.
		['tagID=t1&tag=t2', 'tag=t2']
	])('%s is %s', (address, filter) => {
		expect(galleryFilter(new URLSearchParams(address))).toBe(filter);
	});
});

describe('the replies and texts', () => {
	it('reads the reply, and anything else as nothing changed', () => {
		expect(parseBulkReply('{"changed":312,"undoToken":"tok"}')).toEqual({ changed: 312, undoToken: 'tok' });
		expect(parseBulkReply('{"changed":2,"undoToken":null}')).toEqual({ changed: 2, undoToken: null });
		expect(parseBulkReply('not json')).toEqual({ changed: 0, undoToken: null });
	});

	it('reports what was done', () => {
		expect(reportText('addTags', 312)).toBe('312 件にタグを追加しました');
		expect(reportText('delete', 1200)).toBe('1,200 件を削除しました');
	});

	it('names the newest backup in the confirmation, or says there is none', async () => {
		const list = (createdAt: string[]) => async () => ({ backups: createdAt.map((c) => ({ createdAt: c })) }) as unknown as BackupList;
		const latest = await latestBackupDate(list(['2026-12-01T10:00:00+09:00', '2027-01-02T09:30:00+09:00', 'bad']));
		expect(latest?.toISOString()).toBe('2027-01-02T00:30:00.000Z');
		expect(await latestBackupDate(list([]))).toBeUndefined();
		expect(deleteConfirmationText(5, undefined)).toBe(
			'選択した 5 件のイラストを削除します。削除は元に戻せません。バックアップはまだありません。'
		);
		expect(deleteConfirmationText(150, latest)).toMatch(/^選択した 150 件のイラストを削除します。削除は元に戻せません。最新のバックアップは .*2027.* のものです。$/);
	});
});
