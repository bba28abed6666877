// Errors, information and successes at the top centre of the window; the 10 newest remain.
import { useWidget } from "./context";
import { CloseButton } from "./Floating";

export function Notifications() {
    const { ctl, state } = useWidget();
    if (state.notifications.length === 0) return null;
    return (
        <div class="notifications" role="status">
            {state.notifications.map((n) => (
                <div key={n.id} class={`notification card ${n.level}`}>
                    <div class="grow">
                        <div class="title">{n.title}</div>
                        <div class="pre">{n.message}</div>
                    </div>
                    <CloseButton onClose={() => ctl.dispatch({ type: "REMOVE_NOTIFICATION", id: n.id })} />
                </div>
            ))}
        </div>
    );
}
