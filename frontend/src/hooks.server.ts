import type { Handle } from '@sveltejs/kit';
import { startEarlyRequests } from '$lib/early';

// The shell written out for "/" starts the gallery's requests itself, before the application's
// scripts have loaded (see startEarlyRequests).
const earlyScript = `<script>window.earlyReplies = (${startEarlyRequests})(location);</script>`;

export const handle: Handle = ({ event, resolve }) =>
	resolve(event, { transformPageChunk: ({ html }) => html.replace('<!-- early requests -->', earlyScript) });
