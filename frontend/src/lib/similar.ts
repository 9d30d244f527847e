// Similar pictures: the stored pictures that resemble one, merging two into one, marking two as
// not the same, and the groups of the whole archive for the review page.

import { apiURL, ApiError, sendJSON, type SendResult } from './api';
import type { WorkProgress } from './backups';
import type { Illust } from './types';

/** A stored picture beside another, with what the side-by-side view shows of it. */
export interface SimilarIllust {
	illust: Illust;
	/** How many of the signatures' 63 bits differ: 0 is the same picture. */
	distance: number;
	width: number;
	height: number;
	fileSize: number;
	thumbs: number[];
	books: { bookID: string; bookName: string }[] | null;
}

export interface SimilarGroups {
	progress: WorkProgress;
	/** Older pictures getting their signatures in the background; until then groups may lack them. */
	signatures: WorkProgress;
	/** A scan has ended since the server started. */
	scanned: boolean;
	/** Groups over all pages. */
	total: number;
	groups: SimilarIllust[][];
}

async function readList(response: Response): Promise<SimilarIllust[]> {
	const body = await response.text();
	if (!response.ok) throw new ApiError(response.status, body);
	const value = JSON.parse(body) as SimilarIllust[] | null;
	return Array.isArray(value) ? value : [];
}

/** The stored pictures near a stored one, nearest first. */
export async function fetchSimilarToIllust(illustID: string): Promise<SimilarIllust[]> {
	return readList(await fetch(apiURL('/api/similar/illust/', [['illustID', illustID]]), { credentials: 'omit' }));
}

/** The stored pictures near a picture given as a data URL; nothing is stored. */
export async function fetchSimilarToPicture(dataURL: string): Promise<SimilarIllust[]> {
	const response = await fetch('/api/similar/picture', {
		method: 'POST',
		body: JSON.stringify({ base64: dataURL }),
		credentials: 'omit'
	});
	return readList(response);
}

/**
 * The picture just registered from `dataURL` and the stored ones it resembles. The registration's
 * reply names no identifier: the new record is the newest of those at distance 0 (its own pixels).
 */
export function splitRegistered(matches: SimilarIllust[]): { registered?: SimilarIllust; others: SimilarIllust[] } {
	let registered: SimilarIllust | undefined;
	for (const match of matches) {
		if (match.distance !== 0) continue;
		if (!registered || (match.illust.createdAt ?? '') > (registered.illust.createdAt ?? '')) registered = match;
	}
	return { registered, others: matches.filter((match) => match !== registered) };
}

/** A picture just registered and the stored pictures it resembles (at least one). */
export interface RegisteredSimilar {
	registered: SimilarIllust;
	others: SimilarIllust[];
}

/** What a registration of `dataURL` turned out to resemble; undefined when nothing. */
export async function similarAfterRegistration(dataURL: string): Promise<RegisteredSimilar | undefined> {
	const { registered, others } = splitRegistered(await fetchSimilarToPicture(dataURL));
	return registered && others.length > 0 ? { registered, others } : undefined;
}

/** Merges two pictures into one; without `keepID` the server keeps the one of more pixels. */
export function mergeIllusts(illustIDs: [string, string], keepID = ''): Promise<SendResult> {
	return sendJSON('POST', '/api/similar/merge', { illustIDs, keepID });
}

export function markNotDuplicate(illustIDs: [string, string]): Promise<SendResult> {
	return sendJSON('POST', '/api/similar/not-duplicate', { illustIDs, keepID: '' });
}

export async function fetchSimilarGroups(page: number): Promise<SimilarGroups> {
	const response = await fetch(apiURL('/api/similar/groups/', [['page', String(page)]]), { credentials: 'omit' });
	const body = await response.text();
	if (!response.ok) throw new ApiError(response.status, body);
	return JSON.parse(body) as SimilarGroups;
}

export function startSimilarScan(): Promise<SendResult> {
	return sendJSON('POST', '/api/similar/groups/scan', {});
}

/** Every pair of a group, for marking all of it as not the same. */
export function pairsOf(ids: string[]): [string, string][] {
	const pairs: [string, string][] = [];
	for (let i = 0; i < ids.length; i++) {
		for (let j = i + 1; j < ids.length; j++) pairs.push([ids[i], ids[j]]);
	}
	return pairs;
}

/** The member of most pixels (the first of equals): the one a group is merged into. */
export function largestOf(group: SimilarIllust[]): SimilarIllust | undefined {
	let largest: SimilarIllust | undefined;
	for (const member of group) {
		if (!largest || member.width * member.height > largest.width * largest.height) largest = member;
	}
	return largest;
}
