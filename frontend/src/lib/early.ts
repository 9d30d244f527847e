/** A reply fetched ahead of the application: its status and body text. */
export interface EarlyReply {
	status: number;
	body: string;
}

export type EarlyReplies = Map<string, Promise<EarlyReply>>;

declare global {
	interface Window {
		earlyReplies?: EarlyReplies;
	}
}

/**
 * Starts the gallery's first requests from the address alone: its page of illustrations, their
 * count and, once the page is in, their image facts. index.html runs this inline, before the
 * application's scripts have loaded, so the replies are on their way while the scripts load and
 * hydrate. It is written into the page as its source text and therefore uses nothing from
 * outside its own body.
 *
 * The addresses are the ones the application asks for (a unit test holds them together); a reply
 * that nothing takes is simply unused, so a difference costs time, never correctness.
 */
export function startEarlyRequests(location: { pathname: string; search: string }): EarlyReplies {
	const replies: EarlyReplies = new Map();
	if (location.pathname !== '/') return replies;
	const params = new URLSearchParams(location.search);
	const pageText = params.get('page') ?? '';
	const page = /^[+-]?\d+$/.test(pageText) ? Number(pageText) : 0;
	const pageNumber = Number.isSafeInteger(page) && page >= 1 ? page : 1;
	const bookID = params.get('bookID');
	const tagID = params.get('tagID');
	// A search's requests are left to the application.
	const searching = ['tag', 'not', 'untagged', 'source'].some((name) => params.has(name));
	if (!bookID && !tagID && searching) return replies;
	const filter = bookID ? `bookID=${encodeURIComponent(bookID)}` : tagID ? `tagID=${encodeURIComponent(tagID)}` : '';
	const list = filter ? `/api/illusts/search/?${filter}&page=${pageNumber}` : `/api/illusts/latest/?page=${pageNumber}`;
	const count = filter ? `/api/illusts/count?${filter}` : '/api/illusts/count';

	const get = (url: string) => {
		const reply = fetch(url, { credentials: 'omit' }).then(async (response) => ({
			status: response.status,
			body: await response.text()
		}));
		replies.set(url, reply);
		return reply;
	};
	get(list)
		.then((reply) => {
			const illusts: { illustID: string }[] | null = reply.status === 200 ? JSON.parse(reply.body) : null;
			const ids = [...new Set((illusts ?? []).map((illust) => illust.illustID))];
			if (ids.length > 0) get(`/api/illusts/images/?ids=${encodeURIComponent(ids.join(','))}`);
		})
		.catch(() => {});
	get(count).catch(() => {});
	return replies;
}

/**
 * The reply fetched ahead for this address, handed out once; undefined when there is none. A
 * reply that failed to arrive counts as none.
 */
export function takeEarlyReply(url: string): Promise<EarlyReply | undefined> | undefined {
	const replies = typeof window === 'undefined' ? undefined : window.earlyReplies;
	const reply = replies?.get(url);
	if (!reply) return undefined;
	replies!.delete(url);
	return reply.catch(() => undefined);
}
