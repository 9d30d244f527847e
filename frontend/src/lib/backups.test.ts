import { describe, expect, it } from 'vitest';
import { backupFailureText, formatSize, kindLabel, phaseLabel, progressPercent, reportLines } from './backups';

describe('backup page texts', () => {
	it.each([
		[0, '0 B'],
		[1023, '1023 B'],
		[1536, '1.5 KB'],
		[5 * 1024 * 1024, '5.0 MB'],
		[3 * 1024 ** 3, '3.0 GB']
	])('formatSize(%d) is %s', (bytes, text) => {
		expect(formatSize(bytes)).toBe(text);
	});

	it('labels kinds and phases, passing unknown kinds through', () => {
		expect(kindLabel('daily')).toBe('毎日');
		expect(kindLabel('before-restore')).toBe('復元前');
		expect(kindLabel('future')).toBe('future');
		expect(phaseLabel('images')).toBe('画像を保存中');
		expect(phaseLabel('')).toBe('準備中');
	});

	it('percent stays 0 until the total is known and never passes 100', () => {
		const p = { running: true, kind: 'manual', phase: 'database', done: 5, total: 0 };
		expect(progressPercent(p)).toBe(0);
		expect(progressPercent({ ...p, total: 8 })).toBe(63);
		expect(progressPercent({ ...p, done: 9, total: 8 })).toBe(100);
	});

	it.each([
		['"BackupInProgress: Another backup is running."', '別のバックアップを作成中です。'],
		['"TransferInProgress: Another export or import is running."', '別のエクスポートまたはインポートを実行中です。'],
		['"InvalidExport: archive.json is too large."', 'このフォルダーはインポートできません: archive.json is too large.'],
		[
			'"InvalidExport: illustration \\"illC3\\": invalid identifier."',
			'このフォルダーはインポートできません: illustration "illC3": invalid identifier.'
		],
		['"InternalError: Failed to export the archive."', '不明なエラーが発生しました。']
	])('a refusal %s reads %s', (body, line) => {
		expect(backupFailureText(body)).toBe(line);
	});

	it('report lists counts, then what was skipped', () => {
		const lines = reportLines({
			tagsAdded: 1, tagsMerged: 2, tagsSkipped: 1, illustsAdded: 3, illustsMerged: 0,
			booksAdded: 0, booksMerged: 1, skipped: ['tag "x" (work): taken']
		});
		expect(lines).toEqual([
			'タグ: 追加 1・統合 2・スキップ 1',
			'イラスト: 追加 3・統合 0',
			'ブック: 追加 0・統合 1',
			'tag "x" (work): taken'
		]);
	});
});
