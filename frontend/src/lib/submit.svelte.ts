import type { SendResult } from './api';

/** One write made from a dialog, in the order every dialog goes through it. */
export interface WriteFlow {
	/** Sends the request; rejects only when no reply arrives. */
	send: () => Promise<SendResult>;
	/** Shows or logs a refused write; the dialog stays open with its form as it was. */
	refused: (body: string) => void;
	/** Closes the dialog and clears what it clears after a success. */
	done: () => void;
	/** Brings the shown lists up to date with the write. */
	refresh?: () => Promise<unknown> | void;
}

/** A write asked for through the confirmation dialog, which shows or logs the rest itself. */
export type ConfirmedWrite = Pick<WriteFlow, 'send' | 'refresh'>;

/**
 * The submit flow shared by every dialog that writes. A write that succeeded closes its dialog
 * before anything else happens: the refresh after it may fail (it is logged), but it never
 * leaves a filled dialog whose resend would be refused or would repeat a delete. A request
 * that ends without a reply leaves the dialog as it was. While one write is under way, a
 * second submit is ignored.
 */
export class Submission {
	sending = $state(false);

	/** Gives true once the write has succeeded (even if the refresh then failed). */
	async run(flow: WriteFlow): Promise<boolean> {
		if (this.sending) return false;
		this.sending = true;
		let reply: SendResult;
		try {
			reply = await flow.send();
		} catch (error) {
			console.error(error);
			return false;
		} finally {
			this.sending = false;
		}
		if (!reply.ok) {
			flow.refused(reply.body);
			return false;
		}
		flow.done();
		try {
			await flow.refresh?.();
		} catch (error) {
			console.error(error);
		}
		return true;
	}
}
