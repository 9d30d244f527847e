import { sendJSON, type SendResult } from './api';
import { errorReplyText, parseErrorReply, unknownErrorMessage } from './errors';

/** One backup folder as the server lists it. */
export interface Backup {
	name: string;
	kind: 'manual' | 'daily' | 'before-restore' | string;
	createdAt: string;
	illusts: number;
	bytes: number;
}

/** Where a long piece of work stands. */
export interface WorkProgress {
	running: boolean;
	kind: string;
	phase: string;
	done: number;
	total: number;
}

export interface BackupList {
	backups: Backup[];
	keep: number;
	pendingRestore: string | null;
	progress: WorkProgress;
	/** Why the restore tried when the program last started failed. */
	restoreFailure: string | null;
}

export interface TransferStatus {
	exportDirectory: string;
	importDirectory: string;
	importFolders: string[];
	progress: WorkProgress;
}

export interface ExportInfo {
	name: string;
	path: string;
	tags: number;
	illusts: number;
	books: number;
}

export interface ImportReport {
	tagsAdded: number;
	tagsMerged: number;
	tagsSkipped: number;
	illustsAdded: number;
	illustsMerged: number;
	booksAdded: number;
	booksMerged: number;
	skipped: string[];
}

async function getJSON<T>(url: string): Promise<T> {
	const response = await fetch(url, { credentials: 'omit' });
	if (!response.ok) throw new Error(`HTTP ${response.status}: ${await response.text()}`);
	return (await response.json()) as T;
}

export const fetchBackups = () => getJSON<BackupList>('/api/backups/all/');
export const fetchTransferStatus = () => getJSON<TransferStatus>('/api/transfers/status/');
export const createBackup = (): Promise<SendResult> => sendJSON('POST', '/api/backups/create', {});
export const deleteBackup = (name: string) => sendJSON('DELETE', '/api/backups/delete', { name });
export const markRestore = (name: string) => sendJSON('POST', '/api/backups/restore', { name });
export const cancelRestore = () => sendJSON('POST', '/api/backups/cancel-restore', {});
export const saveKeep = (keep: number) => sendJSON('PATCH', '/api/backups/settings', { keep });
export const exportToFolder = () => sendJSON('POST', '/api/exports/create', {});
export const runImport = (folder: string) => sendJSON('POST', '/api/imports/run', { folder });

/** The line the page shows for a refused backup, export or import. */
export function backupFailureText(body: string): string {
	const text = errorReplyText(body);
	const { errorCode } = parseErrorReply(text);
	if (errorCode === 'BackupInProgress') return '別のバックアップを作成中です。';
	if (errorCode === 'TransferInProgress') return '別のエクスポートまたはインポートを実行中です。';
	if (errorCode === 'InvalidBackupKeep') return '残す数は1から365の間で指定してください。';
	// The import's reason names the record before a colon of its own (`illustration "x": ...`),
	// so the whole text after the code is shown, not only the part up to a second colon.
	if (errorCode === 'InvalidExport') return `このフォルダーはインポートできません:${text.slice(text.indexOf(':') + 1)}`;
	return unknownErrorMessage;
}

const kindLabels: Record<string, string> = { manual: '手動', daily: '毎日', 'before-restore': '復元前' };

export function kindLabel(kind: string): string {
	return kindLabels[kind] ?? kind;
}

const phaseLabels: Record<string, string> = {
	database: 'データベースをコピー中',
	images: '画像を保存中',
	verify: '検証中',
	check: 'エクスポートを確認中',
	tags: 'タグを処理中',
	illusts: 'イラストを処理中',
	books: 'ブックを処理中'
};

export function phaseLabel(phase: string): string {
	return phaseLabels[phase] ?? '準備中';
}

/** 0 to 100; 0 while the total is not known yet. */
export function progressPercent(progress: WorkProgress): number {
	if (progress.total <= 0) return 0;
	return Math.min(100, Math.round((progress.done / progress.total) * 100));
}

/** "512 B", "1.5 KB", "12.3 MB", "2.0 GB": binary units, one decimal from KB on. */
export function formatSize(bytes: number): string {
	const units = ['KB', 'MB', 'GB', 'TB'];
	if (bytes < 1024) return `${bytes} B`;
	let value = bytes / 1024;
	let unit = 0;
	while (value >= 1024 && unit < units.length - 1) {
		value /= 1024;
		unit++;
	}
	return `${value.toFixed(1)} ${units[unit]}`;
}

/** "2026/12/16 14:40:34" in the browser's zone. */
export function formatDate(rfc3339: string): string {
	const date = new Date(rfc3339);
	if (Number.isNaN(date.getTime())) return rfc3339;
	const pad = (n: number) => String(n).padStart(2, '0');
	return `${date.getFullYear()}/${pad(date.getMonth() + 1)}/${pad(date.getDate())} ${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}`;
}

/** The import's report as lines for the page. */
export function reportLines(report: ImportReport): string[] {
	const lines = [
		`タグ: 追加 ${report.tagsAdded}・統合 ${report.tagsMerged}・スキップ ${report.tagsSkipped}`,
		`イラスト: 追加 ${report.illustsAdded}・統合 ${report.illustsMerged}`,
		`ブック: 追加 ${report.booksAdded}・統合 ${report.booksMerged}`
	];
	return lines.concat(report.skipped ?? []);
}
