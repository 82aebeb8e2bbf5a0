import { useEffect, useState } from "react";
import type { UpdateOffer } from "../commands";
import { useI18n } from "../i18n";
import { errorText } from "../kit/failure";
import { checkForUpdate, downloadAndInstallUpdate, relaunch } from "../shell";
import { progressTracker } from "./updateProgress";
import "./titlebar.css";

export const UPDATE_CHECK_DELAY_MS = 3_000;

// A failed check shows nothing: there is only a console line.
async function check_for_update(): Promise<UpdateOffer | null> {
  try {
    return (await checkForUpdate()) ?? null;
  } catch (e) {
    console.debug("update check skipped:", errorText(e));
    return null;
  }
}

async function install_update(update: UpdateOffer, onProgress: (fraction: number | null) => void): Promise<void> {
  await downloadAndInstallUpdate(update, progressTracker(onProgress));
  await relaunch();
}

export function UpdateBanner() {
  const { t } = useI18n();
  const [updateInfo, setUpdateInfo] = useState<UpdateOffer | null>(null);
  const [updating, setUpdating] = useState(false);
  const [progress, setProgress] = useState<number | null>(null);
  const [updateError, setUpdateError] = useState<string | null>(null);
  const [dismissed, setDismissed] = useState(false);

  useEffect(() => {
    let live = true;
    const timer = setTimeout(() => {
      void check_for_update().then((info) => live && setUpdateInfo(info));
    }, UPDATE_CHECK_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, []);

  if (!updateInfo || dismissed) return null;

  const start = () => {
    setUpdating(true);
    setUpdateError(null);
    setProgress(null);
    install_update(updateInfo, setProgress).catch((e: unknown) => {
      setUpdateError(errorText(e));
      setUpdating(false);
    });
  };

  let text: string;
  if (updating) {
    text = t("updater.downloading") + (progress === null ? "" : ` ${Math.round(progress * 100)}%`);
  } else if (updateError !== null) {
    text = t("updater.failed", { error: updateError });
  } else {
    text = "⬆ " + t("updater.available", { version: updateInfo.version });
  }
  return (
    <div className="update-banner" data-state={updating ? "updating" : updateError !== null ? "failed" : "offered"}>
      <span className="update-banner-text" title={text}>
        {text}
      </span>
      {!updating && (
        <div className="update-banner-actions">
          <button type="button" className="update-banner-btn primary" onClick={start}>
            {t("updater.updateNow")}
          </button>
          <button type="button" className="update-banner-btn" onClick={() => setDismissed(true)}>
            {t("updater.later")}
          </button>
        </div>
      )}
    </div>
  );
}
