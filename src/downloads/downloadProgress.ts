// The download record the card shows. A resumed download is a new operation: while it plans, the
// record still carries the paused run's figures, and its first records count only part of the
// files the paused run had kept before the kept partial files are counted in. Until the new run's
// count passes what the stopped run had reached, the card shows the paused run's count, so the
// figures never move backwards across a pause and a resume.
import type { DownloadSnapshot } from "../commands/launcher";
import { newerDownload } from "../app/operationRecords";

export type HeldDownload = {
  record: DownloadSnapshot | null;
  // The last stopped run's count, while a run that follows it for the same files has not passed it.
  reached: Pick<DownloadSnapshot, "operationId" | "version" | "totalBytes" | "downloadedBytes"> | null;
};

export const NO_DOWNLOAD: HeldDownload = { record: null, reached: null };

// A pause and a cancel keep the partial files, which the next run counts again.
const keepsPartials = (state: DownloadSnapshot["state"]) => state === "paused" || state === "cancelled";

// Whether `record` belongs to the run after the stopped one, for the same version and files.
const follows = (record: DownloadSnapshot, reached: NonNullable<HeldDownload["reached"]>) =>
  record.version === reached.version && (record.totalBytes === reached.totalBytes || record.totalBytes === 0);

export function takeDownload(held: HeldDownload, incoming: DownloadSnapshot): HeldDownload {
  const record = newerDownload(held.record, incoming);
  if (record !== incoming) return held;
  const { operationId, version, totalBytes, downloadedBytes } = record;
  if (keepsPartials(record.state) && totalBytes > 0) return { record, reached: { operationId, version, totalBytes, downloadedBytes } };
  const reached = held.reached;
  if (!reached || !follows(record, reached) || record.state === "idle" || record.state === "completed") return { record, reached: null };
  // The planning record still carries the stopped run's identifier and figures.
  if (operationId !== reached.operationId && downloadedBytes >= reached.downloadedBytes) return { record, reached: null };
  return { record, reached };
}

export function shownDownload({ record, reached }: HeldDownload): DownloadSnapshot | null {
  if (!record || !reached || record.downloadedBytes >= reached.downloadedBytes) return record;
  return { ...record, downloadedBytes: reached.downloadedBytes };
}
