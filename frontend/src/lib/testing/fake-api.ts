// A small HTTP server on loopback standing in for the archive's API in unit tests, so requests
// go through the real fetch, URL encoding and redirects. Relative addresses used by the client
// are sent to it.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';

export interface RecordedRequest {
	method: string;
	url: string;
	body: string;
}

export type Route = (request: RecordedRequest, response: ServerResponse) => void | Promise<void>;

export interface FakeApi {
	requests: RecordedRequest[];
	/** Requests answered with a redirect to the path with its slash (not in `requests`). */
	redirects: RecordedRequest[];
	route(path: string, handler: Route): void;
	close(): Promise<void>;
}

export function json(response: ServerResponse, status: number, value: unknown): void {
	response.writeHead(status, { 'Content-Type': 'application/json' });
	response.end(JSON.stringify(value));
}

export async function startFakeApi(): Promise<FakeApi> {
	const routes = new Map<string, Route>();
	const requests: RecordedRequest[] = [];
	const redirects: RecordedRequest[] = [];

	const server: Server = createServer(async (req: IncomingMessage, res: ServerResponse) => {
		const chunks: Buffer[] = [];
		for await (const chunk of req) chunks.push(chunk as Buffer);
		const recorded = { method: req.method ?? '', url: req.url ?? '', body: Buffer.concat(chunks).toString() };
		const path = recorded.url.split('?')[0];
		const query = recorded.url.slice(path.length);
		// Like the archive: a subtree route asked for without its slash is redirected.
		if (!routes.has(path) && routes.has(`${path}/`)) {
			redirects.push(recorded);
			res.writeHead(301, { Location: `${path}/${query}` });
			res.end();
			return;
		}
		requests.push(recorded);
		const handler = routes.get(path);
		if (!handler) {
			res.writeHead(404).end('404 page not found');
			return;
		}
		await handler(recorded, res);
	});
	await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
	const base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;

	const realFetch = globalThis.fetch;
	globalThis.fetch = (input: RequestInfo | URL, init?: RequestInit) =>
		realFetch(typeof input === 'string' ? new URL(input, base) : input, init);

	return {
		requests,
		redirects,
		route: (path, handler) => routes.set(path, handler),
		close: () =>
			new Promise<void>((resolve) => {
				globalThis.fetch = realFetch;
				server.closeAllConnections();
				server.close(() => resolve());
			})
	};
}

/** The query parameters as the server's form decoding reads them. */
export function queryOf(request: RecordedRequest): URLSearchParams {
	return new URL(request.url, 'http://x').searchParams;
}
