// Small previews of pictures still on disk (the import list). Each file is decoded only when its
// row comes near the visible part of the list, at most two at a time, and only the drawn square is
// kept: a list of thousands of files then holds a few KiB per row instead of a full-size bitmap.

const decodesAtOnce = 2;
let decoding = 0;
const waiting: (() => void)[] = [];

async function inTurn(work: () => Promise<void>): Promise<void> {
	if (decoding >= decodesAtOnce) await new Promise<void>((go) => waiting.push(go));
	decoding += 1;
	try {
		await work();
	} finally {
		decoding -= 1;
		waiting.shift()?.();
	}
}

/** Draws the centre square of `bitmap` over the whole canvas. */
function drawCentreSquare(canvas: HTMLCanvasElement, bitmap: ImageBitmap) {
	const side = Math.min(bitmap.width, bitmap.height);
	const context = canvas.getContext('2d');
	context?.drawImage(bitmap, (bitmap.width - side) / 2, (bitmap.height - side) / 2, side, side, 0, 0, canvas.width, canvas.height);
}

/**
 * Draws `file` into `canvas`, a square drawn `cssSize` pixels wide, once the canvas comes near
 * the viewport. A file that is not a picture the browser can decode leaves the canvas empty.
 * Returns the function that stops it, for when the row goes away.
 */
export function drawPreviewWhenNear(canvas: HTMLCanvasElement, file: Blob, cssSize: number): () => void {
	let near = false;
	let queued = false;
	let stopped = false;

	const decode = () => {
		queued = true;
		void inTurn(async () => {
			queued = false;
			// Scrolled past while waiting: wait for the next time it comes near.
			if (stopped || !near) return;
			const bitmap = await createImageBitmap(file);
			try {
				if (stopped) return;
				drawCentreSquare(canvas, bitmap);
				stop();
			} finally {
				bitmap.close();
			}
		}).catch(() => stop());
	};

	const observer = new IntersectionObserver(
		(entries) => {
			near = entries.some((entry) => entry.isIntersecting);
			if (near && !queued) decode();
		},
		{ rootMargin: '200px' }
	);
	const stop = () => {
		stopped = true;
		observer.disconnect();
	};

	canvas.width = canvas.height = Math.round(cssSize * (window.devicePixelRatio || 1));
	observer.observe(canvas);
	return stop;
}
