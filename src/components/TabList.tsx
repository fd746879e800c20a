import { useRef, type KeyboardEvent } from "react";
import { TAKES_FOCUS } from "./focusRescue";

type TabListProps<T> = {
  label: string;
  items: readonly T[];
  selected: T;
  onSelect: (item: T) => void;
  textOf: (item: T) => string;
  // The id of the tab of an item; the panel it shows is labelled by it.
  tabId: (item: T) => string;
  panelId: string;
  vertical?: boolean;
  className: string;
  tabClassName: string;
};

export const tabDomId = (prefix: string, name: string) => `${prefix}-${name.replace(/\s+/g, "-")}`;

// A row of tabs that is one Tab stop: the selected tab. The arrow keys of its direction select the
// previous or the next tab (wrapping round), Home the first and End the last, and move the focus
// with the selection.
export function TabList<T>({ label, items, selected, onSelect, textOf, tabId, panelId, vertical = false, className, tabClassName }: TabListProps<T>) {
  const list = useRef<HTMLDivElement>(null);
  function onKeyDown(event: KeyboardEvent<HTMLDivElement>) {
    const index = items.indexOf(selected);
    const last = items.length - 1;
    const moves: Record<string, number> = {
      [vertical ? "ArrowUp" : "ArrowLeft"]: index === 0 ? last : index - 1,
      [vertical ? "ArrowDown" : "ArrowRight"]: index === last ? 0 : index + 1,
      Home: 0,
      End: last,
    };
    const target = moves[event.key];
    if (target === undefined) return;
    event.preventDefault();
    onSelect(items[target]);
    list.current?.querySelectorAll<HTMLElement>('[role="tab"]')[target]?.focus();
  }
  return (
    <div ref={list} className={className} role="tablist" aria-label={label} aria-orientation={vertical ? "vertical" : "horizontal"} onKeyDown={onKeyDown}>
      {items.map((item) => {
        const current = item === selected;
        return (
          <button
            key={tabId(item)}
            id={tabId(item)}
            type="button"
            role="tab"
            aria-selected={current}
            aria-controls={current ? panelId : undefined}
            tabIndex={current ? 0 : -1}
            className={current ? `${tabClassName} ${tabClassName}--current` : tabClassName}
            onClick={() => onSelect(item)}
            {...(current ? TAKES_FOCUS : {})}
          >
            {textOf(item)}
          </button>
        );
      })}
    </div>
  );
}
