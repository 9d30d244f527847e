// The writes of illustrations, as the dialogs and menus send them.
import { sendJSON, sendJSONWithProgress, type SendResult } from './api';

/** A registration's body: the picture as a data URL, its source and its tags' identifiers. */
export interface RegistrationBody {
	base64: string;
	originalURL: string;
	tags: string[];
}

const registerPath = '/api/illusts/register';

export const registerIllust = (body: RegistrationBody): Promise<SendResult> => sendJSON('POST', registerPath, body);

/** Registers like `registerIllust`, telling `onUpload` the share of the picture sent so far. */
export const registerIllustWatched = (body: RegistrationBody, onUpload: (fraction: number) => void): Promise<SendResult> =>
	sendJSONWithProgress('POST', registerPath, body, onUpload);

export const updateIllust = (illustID: string, originalURL: string, tagIDs: string[]): Promise<SendResult> =>
	sendJSON('PATCH', '/api/illusts/update', { illustID, originalURL, tags: tagIDs });

export const deleteIllust = (illustID: string): Promise<SendResult> => sendJSON('DELETE', '/api/illusts/delete', { illustID });
