// The archives the scenarios start from, made through the HTTP API of the server under test, and
// the few reads of it the checks compare against.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { baseURL, makePng, testdataDir } from './harness.js';
import { check } from './steps.js';

/** The bytes of a PNG from the shared test data. */
export function testPng(name) {
	return readFileSync(join(testdataDir, 'png', name));
}

/** Registers a tag and gives its ID. */
export async function registerTag(officialName, tagType, { aliases = [], parentTagID = '' } = {}) {
	const body = { tagType, officialName, aliases, parentTagID };
	const made = await fetch(`${baseURL}/api/tags/register`, { method: 'POST', body: JSON.stringify(body) });
	check(made.ok, `registering ${officialName}: ${made.status}`);
	return tagID(officialName);
}

export async function tagID(officialName) {
	const found = await (await fetch(`${baseURL}/api/tags/search/?query=${encodeURIComponent(officialName)}`)).json();
	return found.find((tag) => tag.officialName === officialName).tagID;
}

/** Registers the PNG in `png` (its bytes); `what` names it if the server refuses. */
export async function registerPicture(png, { originalURL = '', tags = [], what = 'a picture' } = {}) {
	const base64 = `data:image/png;base64,${png.toString('base64')}`;
	const reply = await fetch(`${baseURL}/api/illusts/register`, { method: 'POST', body: JSON.stringify({ base64, originalURL, tags }) });
	check(reply.ok, `registering ${what}: ${reply.status} ${await reply.text()}`);
}

/** 25 untagged test pictures, each 32 px wide: three pages, the last holding 5. */
export async function registerTestPictures() {
	const names = readdirSync(join(testdataDir, 'png'))
		.filter((name) => /^i?basn.*\.png$/.test(name))
		.sort()
		.slice(0, 25);
	check(names.length === 25, `only ${names.length} test images`);
	for (const name of names) await registerPicture(testPng(name), { what: `${name} through the API` });
}

/** Two untagged pictures wide enough for every thumbnail size, each with its source. */
export async function registerLargePictures() {
	for (const seed of [1, 2]) {
		await registerPicture(makePng(1290, 430, seed), { originalURL: `https://example.com/large/${seed}`, what: 'a large image' });
	}
}

/**
 * The tags 作品A > キャラB and 作者C, and three pictures tagged with them (作者C the most used);
 * gives the tags' IDs by name.
 */
export async function registerSearchArchive() {
	const ids = {};
	ids['作品A'] = await registerTag('作品A', 'work');
	ids['キャラB'] = await registerTag('キャラB', 'character', { parentTagID: ids['作品A'] });
	ids['作者C'] = await registerTag('作者C', 'author');
	for (const [name, tags, originalURL] of [
		['ftp0n0g08.png', ['キャラB', '作者C'], 'https://a.example/x_1'],
		['ftp0n2c08.png', ['作品A'], 'https://a.example/x-2'],
		['ftp0n3p08.png', ['作者C'], 'https://b.example/x3']
	]) {
		await registerPicture(testPng(name), { originalURL, tags: tags.map((tag) => ids[tag]), what: name });
	}
	return ids;
}

export async function makeBackup() {
	const made = await fetch(`${baseURL}/api/backups/create`, { method: 'POST' });
	check(made.ok, `making a backup: ${made.status} ${await made.text()}`);
}

export async function illustCount() {
	return Number(await (await fetch(`${baseURL}/api/illusts/count`)).text());
}

/** The pictures of one page of the gallery, newest first. */
export async function newestIllusts(page = 1) {
	return (await fetch(`${baseURL}/api/illusts/latest/?page=${page}`)).json();
}
