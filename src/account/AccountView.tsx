import { Button } from "../components/Button";
import { ViewHeading } from "../components/ViewHeading";
import { initials } from "./initials";

function Pair({ label, value, tone }: { label: string; value: string; tone?: string }) {
  return (
    <div className="account-pair">
      <dt>{label}</dt>
      <dd className={tone ? `account-pair__value--${tone}` : undefined}>{value}</dd>
    </div>
  );
}

export function AccountView({ accountName, onLogout }: { accountName: string; onLogout: () => void }) {
  return (
    <section className="account-view" aria-labelledby="account-heading" data-node-id="account">
      {/* On its heading, the view opens with no keystroke meant for the sidebar signing the player out. */}
      <ViewHeading id="account-heading">Account</ViewHeading>
      <div className="account-view__columns">
        <article className="profile-card">
          <div className="profile-card__avatar" aria-hidden="true">
            {initials(accountName)}
          </div>
          <p className="profile-card__name">{accountName}</p>
          <p className="profile-card__session">Active session</p>
          <dl className="profile-card__pairs">
            <Pair label="ACCOUNT STATUS" value="Signed in • Not verified" tone="success" />
            <Pair label="REGION" value="Europe" />
            <Pair label="MEMBERSHIP" value="Not loaded" tone="gold" />
          </dl>
          <div className="profile-card__foot">
            <Button variant="secondary" disabled title="Account management contract is not connected">
              MANAGE ACCOUNT
            </Button>
            <Button variant="secondary" className="profile-card__sign-out" onClick={onLogout}>
              SIGN OUT
            </Button>
          </div>
        </article>
        <div className="account-view__details">
          <article className="detail-card">
            <h2 className="detail-card__heading">Security</h2>
            <dl>
              <Pair label="Two-factor authentication" value="Not configured" />
              <Pair label="Recent sign-in" value="Unavailable" />
            </dl>
            <Button variant="secondary" disabled>
              SECURITY SETTINGS
            </Button>
          </article>
          <article className="detail-card">
            <h2 className="detail-card__heading">Linked accounts</h2>
            <dl>
              <Pair label="Discord" value="Not connected" />
              <Pair label="Twitch" value="Not connected" />
            </dl>
            <Button variant="secondary" disabled>
              MANAGE CONNECTIONS
            </Button>
          </article>
        </div>
      </div>
    </section>
  );
}
