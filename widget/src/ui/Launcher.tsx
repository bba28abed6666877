// The round launcher in the bottom-right corner and its menu.
import { useState } from "preact/hooks";
import { shortcutText } from "../keys";
import { Logo, Switch } from "./common";
import { useWidget } from "./context";
import { useEscapeClaim, useOutsidePress } from "./hooks";

const PANEL_WIDTH = 360;
const EDGE = 20;

export function launcherTitle(projectName: string, inspect: boolean, menuOpen: boolean, shortcut: string): string {
    if (menuOpen) return "Close";
    if (inspect) return `Inspect mode active (${shortcut} to exit)`;
    return `Tarvic \u2014 ${projectName} (${shortcut} to inspect)`;
}

export function Launcher() {
    const { ctl, state } = useWidget();
    const [menuOpen, setMenuOpen] = useState(false);
    useEscapeClaim(ctl, menuOpen, () => setMenuOpen(false));
    useOutsidePress(ctl.win, menuOpen, () => setMenuOpen(false));
    const status = state.status!;
    const unresolved = state.comments.filter((t) => !t.resolved).length;
    const right = EDGE + (state.panelOpen ? PANEL_WIDTH : 0);
    const inspectKey = shortcutText("toggle-review", ctl.apple);
    const tourRunning = state.tour.mode === "active";
    const stops = state.diffStops.length;
    const choose = (action: () => void) => () => {
        setMenuOpen(false);
        action();
    };
    return (
        <>
            <button
                class={"launcher" + (state.reviewMode ? " active" : "")}
                style={{ right: `${right}px` }}
                title={launcherTitle(status.project_name, state.reviewMode, menuOpen, inspectKey)}
                aria-label="Tarvic"
                onClick={() => setMenuOpen(!menuOpen)}
            >
                {menuOpen ? <span style={{ fontSize: "18px" }}>✕</span> : <Logo size={26} />}
                {!menuOpen && unresolved > 0 && <span class="count">{unresolved}</span>}
            </button>
            {menuOpen && (
                <div class="launcher-menu card" style={{ right: `${right}px` }} role="menu">
                    <div class="row">
                        <Logo />
                        <strong class="grow ellipsis">{status.project_name}</strong>
                        <span class="badge dev">dev</span>
                    </div>
                    {status.artifact_id && (
                        <a
                            class="row small"
                            style={{ color: "var(--primary)", marginTop: "6px", textDecoration: "none" }}
                            href={"tarvic://" + encodeURIComponent(status.artifact_id)}
                            title="Open in Tarvic"
                        >
                            <strong>{status.artifact_id}</strong>
                            {status.artifact_title && <span class="ellipsis">{status.artifact_title}</span>}
                        </a>
                    )}
                    <div class="small dim" style={{ marginTop: "4px" }}>
                        {`${status.user} \u00b7 v${status.version} \u00b7 :${ctl.port}`}
                    </div>
                    <button
                        class="btn action"
                        onClick={choose(() => ctl.dispatch({ type: "TOGGLE_REVIEW_MODE" }))}
                    >
                        <span>Inspect</span>
                        <span class="dim small">{inspectKey}</span>
                    </button>
                    <button class="btn action" onClick={choose(() => ctl.dispatch({ type: "TOGGLE_PANEL" }))}>
                        <span>Comments</span>
                        <span class="dim small">
                            {unresolved > 0 ? unresolved : shortcutText("toggle-comments", ctl.apple)}
                        </span>
                    </button>
                    <button
                        class="btn action"
                        disabled={stops === 0 && !tourRunning}
                        title={stops === 0 && !tourRunning ? "No markdown changes on this branch" : undefined}
                        onClick={choose(() =>
                            ctl.dispatch(tourRunning ? { type: "EXIT_TOUR" } : { type: "START_TOUR", index: 0 }),
                        )}
                    >
                        <span>{`Diff (${stops})`}</span>
                        <span class="dim small">{shortcutText("toggle-tour", ctl.apple)}</span>
                    </button>
                    <Switch
                        label="Show diff markers"
                        checked={state.diffMarkersEnabled}
                        onChange={() => ctl.dispatch({ type: "TOGGLE_DIFF_MARKERS" })}
                    />
                    <Switch
                        label="Show comment markers"
                        checked={state.commentMarkersEnabled}
                        onChange={() => ctl.dispatch({ type: "TOGGLE_COMMENT_MARKERS" })}
                    />
                </div>
            )}
        </>
    );
}
